// Test audio made with ffmpeg: see TestAudio.h.
#include "TestAudio.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace tunivox::test {

namespace {

// True for a normal exit with code 0 within 60 s. An ffmpeg that can't start or runs over time
// makes waitForFinished false, and a crash shows in exitStatus before exitCode is looked at.
// Errors go straight to the test's own stderr, and -nostdin keeps ffmpeg from reading the
// terminal.
bool runFfmpeg(const QStringList& arguments) {
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

// sine(4, 440) gives "sine=frequency=440:duration=4", a source description for ffmpeg's lavfi
// input.
QString sine(double seconds, int frequencyHz) {
    return QStringLiteral("sine=frequency=%1:duration=%2").arg(frequencyHz).arg(seconds);
}

} // namespace

void makeReadableByAll(const QString& path) {
    const QFileInfo info(path);
    // Qt's hexadecimal flags, not octal modes: the digits stand for owner, user, group and other.
    // A folder gets rwx, rwx, r-x, r-x; a file gets rw-, rw-, r--, r--.
    QFile::setPermissions(path,
                          info.isDir() ? QFileDevice::Permissions(0x7755) : QFileDevice::Permissions(0x6644));
}

// ---------------------------------------------------------------- TestAudio

QByteArray TestAudio::make(const QString& format, double seconds, int frequencyHz,
                           const QList<QPair<QString, QString>>& tags, int sampleRate, int kbps,
                           int channels) {
    // Removed with its contents on return, so the result has to be read into memory before that.
    QTemporaryDir dir;
    QStringList arguments{
        "-f", "lavfi", "-i", sine(seconds, frequencyHz), "-ac", QString::number(channels), "-map_metadata",
        "-1"};
    const auto rate = [sampleRate](int fallback) {
        return QString::number(sampleRate > 0 ? sampleRate : fallback);
    };
    // kbps 0 with a fallback of 64 gives "64k"; a negative value takes the fallback too.
    const auto bits = [kbps](int fallback) { return QStringLiteral("%1k").arg(kbps > 0 ? kbps : fallback); };
    QString file;
    if (format == u"mp3") {
        arguments << "-c:a"
                  << "libmp3lame"
                  << "-b:a" << bits(64) << "-ar" << rate(22050) << "-write_xing"
                  << "0";
        // Without tags both ID3 versions are switched off, so the data starts with audio frames
        // instead of a tag.
        if (tags.isEmpty())
            arguments << "-id3v2_version"
                      << "0"
                      << "-write_id3v1"
                      << "0";
        else
            arguments << "-id3v2_version"
                      << "3";
        file = "out.mp3";
    } else if (format == u"ogg") {
        // Vorbis is encoded by quality here, so kbps has no effect on this format.
        arguments << "-c:a"
                  << "libvorbis"
                  << "-q:a"
                  << "0"
                  << "-ar" << rate(22050);
        file = "out.ogg";
    } else if (format == u"opus") {
        // libopus does not take the 22050 Hz the other formats default to, hence 48000.
        arguments << "-c:a"
                  << "libopus"
                  << "-b:a" << bits(24) << "-ar" << rate(48000);
        file = "out.opus";
    } else if (format == u"aac") {
        arguments << "-c:a"
                  << "aac"
                  << "-b:a" << bits(48) << "-ar" << rate(22050) << "-f"
                  << "adts";
        file = "out.aac";
    } else {
        return {};
    }
    for (const auto& [name, value] : tags)
        arguments << "-metadata" << QStringLiteral("%1=%2").arg(name, value);
    // ffmpeg applies output options to the file name that follows them, so this comes last.
    arguments << dir.filePath(file);
    if (!runFfmpeg(arguments))
        return {};
    QFile out(dir.filePath(file));
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

// Cuts the tone into segments of about 1 s named seg000.ts, seg001.ts and so on; the "vod" type
// keeps them all listed in the playlist.
bool TestAudio::makeHls(const QString& folder, double seconds, int frequencyHz) {
    QDir().mkpath(folder);
    const bool ok = runFfmpeg({"-f",
                               "lavfi",
                               "-i",
                               sine(seconds, frequencyHz),
                               "-ac",
                               "1",
                               "-c:a",
                               "aac",
                               "-b:a",
                               "48k",
                               "-ar",
                               "22050",
                               "-f",
                               "hls",
                               "-hls_time",
                               "1",
                               "-hls_playlist_type",
                               "vod",
                               "-hls_segment_filename",
                               folder + "/seg%03d.ts",
                               folder + "/index.m3u8"});
    // Done after ffmpeg has run, since the files get their permissions one by one and must exist
    // by then. A failed run still passes through here; its result is returned at the end.
    makeReadableByAll(folder);
    QDirIterator it(folder, QDir::Files);
    while (it.hasNext())
        makeReadableByAll(it.next());
    return ok;
}

} // namespace tunivox::test
