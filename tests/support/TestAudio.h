// Small test audio made with ffmpeg (sine tones), for tests that decode real audio or feed
// a real server:
//
//   const QByteArray mp3 = TestAudio::make("mp3", 4);   // 4 s, mono, low bit rate
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tunivox::test {

// Small test audio made with ffmpeg: a sine tone of `seconds`, mono, low bit rate unless
// asked otherwise. format: "mp3" (ID3v2 tags when any), "ogg" (Vorbis), "opus" (Ogg Opus),
// "aac" (ADTS). Tags are written as the container's comments/tags under the names given.
// sampleRate and kbps of 0 take the format's small defaults. Empty on failure.
struct TestAudio {
    static QByteArray make(const QString& format, double seconds, int frequencyHz = 440,
                           const QList<QPair<QString, QString>>& tags = {}, int sampleRate = 0, int kbps = 0,
                           int channels = 1);
    // An HLS rendition (playlist "index.m3u8" and its segments) written into `folder`.
    static bool makeHls(const QString& folder, double seconds, int frequencyHz = 440);
};

// Makes a file or folder readable by every user (and a folder searchable): a server the
// tests start as root runs as nobody (Icecast refuses root) and must read what they write.
void makeReadableByAll(const QString& path);

} // namespace tunivox::test
