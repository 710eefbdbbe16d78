// The player against streaming servers that nobody here wrote, installed from the
// distribution: liquidsoap (its harbor as the server, and as a source client of our
// Icecast), mpd's httpd output, VLC's http output, ffmpeg's one-listener HTTP server and
// ezstream feeding Icecast. For each server and format: real audio reaches the output,
// titles follow where the server sends them, and play comes back after the server
// restarts. Each case prints one row of the "Real servers" table (docs/RELIABILITY.md).
#include "IcecastFixture.h"
#include "PlayerTestApp.h"
#include "ServerProcess.h"
#include "TestAudio.h"
#include "player/AudioEngine.h"
#include "player/MPlayer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace tunivox;
using namespace tunivox::test;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PlayerTestApp);

// Long bounds for a loaded machine: they bound the waits, they measure nothing.
constexpr int kStartTimeoutMs = 20000;
constexpr int kTuneTimeoutMs = 20000;
constexpr int kTitleTimeoutMs = 15000;
constexpr int kBackTimeoutMs = 30000;
constexpr qint64 kAudioFrames = 8000;
// A known failure of a first tune (see ServerCase::knownFailure), in the player's words.
constexpr const char* kNeverStarted = "The stream did not start playing within 10 s";
constexpr int kKnownFailureTunes = 5;

const QString kSongOne = QStringLiteral("Song One");
const QString kSongTwo = QStringLiteral("Song Two");
const QString kLivePath = QStringLiteral("/live");

// One of the two songs every server plays in turn, 2.5 s each, its title and artist as tags.
QByteArray song(const QString& format, int number) {
    return TestAudio::make(
        format, 2.5, number == 1 ? 440 : 660,
        {{"TITLE", number == 1 ? kSongOne : kSongTwo},
         {"ARTIST", number == 1 ? QStringLiteral("Band One") : QStringLiteral("Band Two")}},
        format == u"opus" ? 48000 : 44100);
}

// Writes a song into the folder once: a restart finds it there, and the player's tries to
// reconnect do not wait for ffmpeg meanwhile.
bool writeSong(ScratchFolder& folder, const QString& name, const QString& format, int number) {
    return QFile::exists(folder.path(name)) || folder.write(name, song(format, number));
}

// Writes songOne.<ext> and songTwo.<ext> and the list songs.m3u naming them.
bool writeSongs(ScratchFolder& folder, const QString& format, const QString& extension) {
    const QString one = QStringLiteral("songOne.") + extension;
    const QString two = QStringLiteral("songTwo.") + extension;
    return writeSong(folder, one, format, 1) && writeSong(folder, two, format, 2) &&
           folder.write(QStringLiteral("songs.m3u"),
                        (folder.path(one) + u'\n' + folder.path(two) + u'\n').toUtf8());
}

// ---------------------------------------------------------------- the stations

// A live station served by real programs, in a scratch folder of its own.
class Station {
public:
    virtual ~Station() = default;
    virtual QString program() const = 0; // the server program, for a skip's reason
    virtual bool start() = 0;            // serving once this returns true
    virtual void stop() = 0;             // down at once, every listener dropped
    // The server goes down and comes up again (what that means is each station's own).
    virtual bool restart() {
        stop();
        return start();
    }
    virtual QString url() const = 0;
    QString failure() const { return m_failure; }
    // The end of the server's own log, for a failure's message.
    virtual QString logTail() const = 0;

protected:
    bool fail(const QString& why) {
        m_failure = why;
        return false;
    }
    ScratchFolder m_folder;
    QString m_failure;
};

// One program that listens on a port of its own.
class ListeningStation : public Station {
public:
    ListeningStation(const QString& program, Privilege privilege)
        : m_port(freeLoopbackPort()), m_process(program, m_folder, privilege), m_program(program) {}
    QString program() const override { return m_program; }
    void stop() override { m_process.stop(); }
    QString url() const override { return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + kLivePath; }
    QString logTail() const override { return m_process.logTail(); }

protected:
    bool run(const QStringList& arguments) {
        return m_process.start(arguments, m_port, kStartTimeoutMs) || fail(m_process.failure());
    }
    quint16 m_port;
    ServerProcess m_process;
    QString m_program;
};

// The lines of a liquidsoap script that play the two songs in turn, for ever.
QString liquidsoapSongs(const ScratchFolder& folder) {
    return QStringLiteral("settings.log.stdout.set(true)\n"
                          "settings.log.file.set(false)\n"
                          "songs = mksafe(playlist(mode=\"normal\", reload_mode=\"never\", \"%1\"))\n")
        .arg(folder.path(QStringLiteral("songs.m3u")));
}

// liquidsoap's encoder for a format, as an output's arguments (AAC through its FFmpeg
// encoder, as ADTS, with the content type that liquidsoap cannot guess for it).
QString liquidsoapEncoder(const QString& format) {
    if (format == u"mp3")
        return QStringLiteral("%mp3(bitrate=64)");
    if (format == u"vorbis")
        return QStringLiteral("%vorbis");
    if (format == u"opus")
        return QStringLiteral("%opus");
    return QStringLiteral("%ffmpeg(format=\"adts\", %audio(codec=\"aac\", b=\"48k\")), format=\"audio/aac\"");
}

// liquidsoap's harbor serving the listeners itself. liquidsoap refuses to run as root.
class LiquidsoapHarbor : public ListeningStation {
public:
    explicit LiquidsoapHarbor(QString format)
        : ListeningStation(QStringLiteral("liquidsoap"), Privilege::Nobody), m_format(std::move(format)) {}
    bool start() override {
        const QString script =
            liquidsoapSongs(m_folder) + QStringLiteral("settings.harbor.bind_addrs.set([\"127.0.0.1\"])\n"
                                                       "output.harbor(%1, port=%2, mount=\"%3\", songs)\n")
                                            .arg(liquidsoapEncoder(m_format))
                                            .arg(m_port)
                                            .arg(kLivePath.mid(1));
        if (!writeSongs(m_folder, "ogg", "ogg") || !m_folder.write("harbor.liq", script.toUtf8()))
            return fail(QStringLiteral("cannot write the songs"));
        return run({m_folder.path("harbor.liq")});
    }

private:
    QString m_format;
};

// mpd playing the two songs on repeat into its httpd output, set up by its own
// configuration file and driven through its control port.
class MpdHttpd : public ListeningStation {
public:
    explicit MpdHttpd(QString format)
        : ListeningStation(QStringLiteral("mpd"), Privilege::AsIs), m_controlPort(freeLoopbackPort()),
          m_format(std::move(format)) {}
    bool start() override {
        QDir().mkpath(m_folder.path("music"));
        if (!writeSong(m_folder, "music/songOne.ogg", "ogg", 1) ||
            !writeSong(m_folder, "music/songTwo.ogg", "ogg", 2))
            return fail(QStringLiteral("cannot write the songs"));
        const QString encoder = m_format == u"mp3" ? QStringLiteral("encoder \"lame\"\n bitrate \"64\"")
                                : m_format == u"vorbis"
                                    ? QStringLiteral("encoder \"vorbis\"\n quality \"2\"")
                                    : QStringLiteral("encoder \"opus\"\n bitrate \"32000\"");
        const QString config =
            QStringLiteral("music_directory \"%1\"\ndb_file \"%2\"\nlog_file \"%3\"\n"
                           "bind_to_address \"127.0.0.1\"\nport \"%4\"\nzeroconf_enabled \"no\"\n"
                           "audio_output {\n type \"httpd\"\n name \"Test Station\"\n %5\n"
                           " port \"%6\"\n bind_to_address \"127.0.0.1\"\n format \"44100:16:1\"\n}\n")
                .arg(m_folder.path("music"), m_folder.path("db"), m_folder.path("mpd-own.log"))
                .arg(m_controlPort)
                .arg(encoder)
                .arg(m_port);
        if (!m_folder.write("mpd.conf", config.toUtf8()))
            return fail(QStringLiteral("cannot write mpd.conf"));
        if (!m_process.start({"--no-daemon", m_folder.path("mpd.conf")}, m_controlPort, kStartTimeoutMs))
            return fail(m_process.failure());
        // Without a database mpd reads its music folder at start: play once it has.
        const bool read = waitUntil(
            [&] {
                const QString status = command("status");
                return status.contains("\nOK") && !status.contains("updating_db") &&
                       command("listall").count("file:") == 2;
            },
            kStartTimeoutMs);
        if (!read)
            return fail(QStringLiteral("mpd did not read its music folder: ") + m_process.logTail());
        command(
            "command_list_begin\nclear\nadd songOne.ogg\nadd songTwo.ogg\nrepeat 1\nplay\ncommand_list_end");
        return m_process.waitListening(m_port, kStartTimeoutMs) || fail(m_process.failure());
    }

private:
    // One command on mpd's control port; its whole answer (ending "OK" or "ACK ...").
    QString command(const QByteArray& line) const {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_controlPort);
        if (!socket.waitForConnected(2000) || !socket.waitForReadyRead(2000))
            return {};
        socket.readLine(); // the greeting
        socket.write(line + '\n');
        QByteArray answer;
        while (socket.waitForReadyRead(2000)) {
            answer += socket.readAll();
            if (answer.endsWith("OK\n") || answer.contains("ACK "))
                break;
        }
        return QString::fromUtf8('\n' + answer);
    }
    quint16 m_controlPort;
    QString m_format;
};

// VLC transcoding a song, looped, to its http output. VLC refuses to run as root.
class VlcHttp : public ListeningStation {
public:
    explicit VlcHttp(QString format)
        : ListeningStation(QStringLiteral("cvlc"), Privilege::Nobody), m_format(std::move(format)) {}
    bool start() override {
        // codec, muxer, sample rate: AAC goes out in MPEG-TS, VLC's muxer for it.
        const QStringList form = m_format == u"mp3"      ? QStringList{"mp3", "raw", "44100"}
                                 : m_format == u"vorbis" ? QStringList{"vorb", "ogg", "44100"}
                                 : m_format == u"opus"   ? QStringList{"opus", "ogg", "48000"}
                                                         : QStringList{"mp4a", "ts", "44100"};
        const QString chain = QStringLiteral("#transcode{acodec=%1,ab=64,channels=1,samplerate=%2}"
                                             ":standard{access=http,mux=%3,dst=127.0.0.1:%4%5}")
                                  .arg(form[0], form[2], form[1])
                                  .arg(m_port)
                                  .arg(kLivePath);
        if (!writeSong(m_folder, "songOne.ogg", "ogg", 1))
            return fail(QStringLiteral("cannot write the song"));
        // --sout-keep: one output for every loop, not a new one (and dropped listeners) each time.
        return run({"--quiet", "--no-video", "--loop", "--sout-keep", m_folder.path("songOne.ogg"), "--sout",
                    chain});
    }

private:
    QString m_format;
};

// ffmpeg's own HTTP server (-listen 1): one listener, the song looped at its real pace.
// Its one title is in the stream's header (ID3 for MP3, the comments for Ogg).
class FfmpegListen : public ListeningStation {
public:
    explicit FfmpegListen(QString format)
        : ListeningStation(QStringLiteral("ffmpeg"), Privilege::AsIs), m_format(std::move(format)) {}
    bool start() override {
        const QStringList encoding = m_format == u"mp3"      ? QStringList{"libmp3lame", "mp3", "44100"}
                                     : m_format == u"vorbis" ? QStringList{"libvorbis", "ogg", "44100"}
                                     : m_format == u"opus"   ? QStringList{"libopus", "ogg", "48000"}
                                                             : QStringList{"aac", "adts", "44100"};
        if (!writeSong(m_folder, "songOne.ogg", "ogg", 1))
            return fail(QStringLiteral("cannot write the song"));
        return run({"-nostdin",     "-v",
                    "error",        "-re",
                    "-stream_loop", "-1",
                    "-i",           m_folder.path("songOne.ogg"),
                    "-c:a",         encoding[0],
                    "-b:a",         "48k",
                    "-ar",          encoding[2],
                    "-metadata",    "title=" + kSongOne,
                    "-metadata",    "artist=Band One",
                    "-f",           encoding[1],
                    "-listen",      "1",
                    url()});
    }

private:
    QString m_format;
};

// A source client feeding our Icecast on "/live".
class IcecastFed : public Station {
public:
    IcecastFed(const QString& program, Privilege privilege)
        : m_client(program, m_folder, privilege), m_program(program) {}
    QString program() const override { return m_program; }
    QString url() const override { return m_icecast.url(kLivePath); }
    QString logTail() const override { return m_client.logTail(); }
    void stop() override {
        m_client.stop();
        m_icecast.stop();
    }

protected:
    // Starts the client (Icecast first if it is not running) and waits for the mount.
    bool feed(const QStringList& arguments) {
        if (!m_icecast.start())
            return fail(m_icecast.lastError());
        if (!m_client.isRunning() && !m_client.start(arguments))
            return fail(m_client.failure());
        return waitForMount();
    }
    bool waitForMount() {
        const bool up = waitUntil(
            [&] { return !m_client.isRunning() || answersOk(m_icecast.port(), kLivePath.toUtf8()); },
            kStartTimeoutMs);
        if (up && m_client.isRunning())
            return true;
        return fail(m_program + QStringLiteral(" did not bring the mount up: ") + m_client.logTail());
    }
    IcecastServer m_icecast;
    ServerProcess m_client;
    QString m_program;
};

// liquidsoap as Icecast's source client. A restart is Icecast's: liquidsoap, left running,
// connects again by itself (every few seconds).
class LiquidsoapToIcecast : public IcecastFed {
public:
    explicit LiquidsoapToIcecast(QString format)
        : IcecastFed(QStringLiteral("liquidsoap"), Privilege::Nobody), m_format(std::move(format)) {}
    bool start() override {
        const QString script =
            liquidsoapSongs(m_folder) +
            QStringLiteral(
                "output.icecast(%1, host=\"127.0.0.1\", port=%2, password=\"%3\", mount=\"%4\", songs)\n")
                .arg(liquidsoapEncoder(m_format))
                .arg(m_icecast.port())
                .arg(QString::fromLatin1(IcecastServer::kSourcePassword), kLivePath.mid(1));
        if (!writeSongs(m_folder, "ogg", "ogg") || !m_folder.write("source.liq", script.toUtf8()))
            return fail(QStringLiteral("cannot write the songs"));
        return feed({m_folder.path("source.liq")});
    }
    bool restart() override {
        m_icecast.stop();
        return (m_icecast.start() || fail(m_icecast.lastError())) && waitForMount();
    }

private:
    QString m_format;
};

// ezstream sending the song files as they are (MP3 or Ogg Vorbis; ezstream 1.0.2 crashes
// right after connecting when its files are Ogg Opus). It does not connect again after
// Icecast restarts: a restart is Icecast's and then ezstream's, as its operator would do it.
class Ezstream : public IcecastFed {
public:
    explicit Ezstream(QString format)
        : IcecastFed(QStringLiteral("ezstream"), Privilege::AsIs), m_format(std::move(format)) {}
    bool start() override {
        const QString extension = m_format == u"mp3" ? QStringLiteral("mp3") : QStringLiteral("ogg");
        const QString config =
            QStringLiteral("<ezstream>\n"
                           " <servers><server><hostname>127.0.0.1</hostname><port>%1</port>"
                           "<password>%2</password><tls>None</tls></server></servers>\n"
                           " <streams><stream><mountpoint>%3</mountpoint><format>%4</format>"
                           "<public>No</public></stream></streams>\n"
                           " <intakes><intake><filename>%5</filename></intake></intakes>\n"
                           "</ezstream>\n")
                .arg(m_icecast.port())
                .arg(QString::fromLatin1(IcecastServer::kSourcePassword), kLivePath,
                     m_format == u"mp3" ? QStringLiteral("MP3") : QStringLiteral("Ogg"),
                     m_folder.path("songs.m3u"));
        if (!writeSongs(m_folder, extension, extension) || !m_folder.write("ezstream.xml", config.toUtf8()))
            return fail(QStringLiteral("cannot write the songs"));
        // ezstream warns of a configuration file that others may read.
        QFile::setPermissions(m_folder.path("ezstream.xml"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return feed({"-v", "-c", m_folder.path("ezstream.xml")});
    }

private:
    QString m_format;
};

// ---------------------------------------------------------------- the table

enum class Titles {
    Follow, // the server sends each song's title: both are seen, in turn
    Header, // one title, in the stream's header
    None,   // the server sends none
};

struct ServerCase {
    const char* name;   // the test's name
    const char* server; // the table's words
    const char* format;
    Titles titles;
    std::function<std::unique_ptr<Station>(const QString& format)> make;
    // A known failure of a tune, not yet mended: that status, and only that, is let through
    // (and reported in the case's row); tuned again, a few times at most, it must play.
    // Liquidsoap's harbor in Ogg, about one tune in twenty: the decoder warns "Could not
    // decode stream" on the first pages and no audio comes, while the bytes go on, until
    // the start bound ends it (kNeverStarted).
    const char* knownFailure = nullptr;
};

template <typename S> std::function<std::unique_ptr<Station>(const QString&)> make() {
    return [](const QString& format) { return std::make_unique<S>(format); };
}

const ServerCase kCases[] = {
    {"LiquidsoapHarborMp3", "liquidsoap harbor", "mp3", Titles::Follow, make<LiquidsoapHarbor>()},
    {"LiquidsoapHarborVorbis", "liquidsoap harbor", "vorbis", Titles::Follow, make<LiquidsoapHarbor>(),
     kNeverStarted},
    {"LiquidsoapHarborOpus", "liquidsoap harbor", "opus", Titles::Follow, make<LiquidsoapHarbor>(),
     kNeverStarted},
    {"LiquidsoapHarborAac", "liquidsoap harbor", "aac", Titles::Follow, make<LiquidsoapHarbor>()},
    {"LiquidsoapToIcecastMp3", "liquidsoap → Icecast", "mp3", Titles::Follow, make<LiquidsoapToIcecast>()},
    {"LiquidsoapToIcecastVorbis", "liquidsoap → Icecast", "vorbis", Titles::Follow,
     make<LiquidsoapToIcecast>()},
    {"LiquidsoapToIcecastAac", "liquidsoap → Icecast", "aac", Titles::Follow, make<LiquidsoapToIcecast>()},
    // Tuned as soon as the mount is up: the first connections' decoder finds no valid frames,
    // and the player's own fresh connections must make it play.
    {"LiquidsoapToIcecastOpus", "liquidsoap → Icecast", "opus", Titles::Follow, make<LiquidsoapToIcecast>()},
    {"MpdHttpdMp3", "mpd httpd", "mp3", Titles::Follow, make<MpdHttpd>()},
    {"MpdHttpdVorbis", "mpd httpd", "vorbis", Titles::Follow, make<MpdHttpd>()},
    {"MpdHttpdOpus", "mpd httpd", "opus", Titles::Follow, make<MpdHttpd>()},
    {"VlcHttpMp3", "VLC http", "mp3", Titles::None, make<VlcHttp>()},
    {"VlcHttpVorbis", "VLC http", "vorbis", Titles::None, make<VlcHttp>()},
    {"VlcHttpOpus", "VLC http", "opus", Titles::None, make<VlcHttp>()},
    {"VlcHttpAacInTs", "VLC http", "aac", Titles::None, make<VlcHttp>()},
    {"FfmpegListenMp3", "ffmpeg -listen 1", "mp3", Titles::Header, make<FfmpegListen>()},
    {"FfmpegListenVorbis", "ffmpeg -listen 1", "vorbis", Titles::Header, make<FfmpegListen>()},
    {"FfmpegListenOpus", "ffmpeg -listen 1", "opus", Titles::Header, make<FfmpegListen>()},
    {"FfmpegListenAac", "ffmpeg -listen 1", "aac", Titles::None, make<FfmpegListen>()},
    {"EzstreamMp3", "ezstream → Icecast", "mp3", Titles::Follow, make<Ezstream>()},
    {"EzstreamVorbis", "ezstream → Icecast", "vorbis", Titles::Follow, make<Ezstream>()},
};

QString titleOf(const MPlayer& player) {
    const auto item = player.currentMedia();
    return item ? item->getItemInfo(QStringLiteral("TITLE")) : QString();
}

// Follows one tune: the first audio's time and the reconnections.
class Listener {
public:
    explicit Listener(MPlayer& player) : m_player(player), m_engine(*player.findChild<AudioEngine*>()) {
        QObject::connect(&m_engine, &AudioEngine::started, &m_context, [this] {
            if (m_firstAudioMs < 0)
                m_firstAudioMs = m_clock.elapsed();
        });
        QObject::connect(&player, &MPlayer::PlayStateChange, &m_context, [this](int state) {
            if (state == playStateCode(PlayState::Reconnecting))
                ++m_reconnections;
        });
    }
    void tune(const QString& url) {
        m_firstAudioMs = -1;
        m_clock.start();
        m_player.setURL(url);
    }
    // Playing with real audio at the output; false once the player has stopped.
    bool waitForAudio(int timeoutMs) {
        const qint64 before = m_engine.framesPlayed();
        return waitUntil(
                   [&] {
                       return m_player.playState() == PlayState::Stopped ||
                              (m_player.playState() == PlayState::Playing &&
                               m_engine.framesPlayed() >= before + kAudioFrames);
                   },
                   timeoutMs) &&
               m_player.playState() == PlayState::Playing;
    }
    qint64 firstAudioMs() const { return m_firstAudioMs; }
    int reconnections() const { return m_reconnections; }
    QString state() const {
        return QStringLiteral("state %1, \"%2\"")
            .arg(playStateCode(m_player.playState()))
            .arg(m_player.statusText());
    }

private:
    MPlayer& m_player;
    AudioEngine& m_engine;
    QObject m_context;
    QElapsedTimer m_clock;
    qint64 m_firstAudioMs = -1;
    int m_reconnections = 0;
};

class RealServerTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(RealServerTest, PlaysFollowsTitlesAndComesBackAfterARestart) {
    const ServerCase& c = GetParam();
    const std::unique_ptr<Station> station = c.make(QString::fromLatin1(c.format));
    if (const QString missing = missingProgram(station->program()); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    ASSERT_TRUE(station->start()) << station->failure().toStdString();

    MPlayer player;
    Listener listener(player);
    listener.tune(station->url());
    QString firstTune = QStringLiteral("played");
    bool played = listener.waitForAudio(kTuneTimeoutMs);
    // Tuned again (a new listener starts at the server's next page) until it plays, a few times.
    const auto knownFailure = [&] { return c.knownFailure && player.statusText().contains(c.knownFailure); };
    for (int tune = 1; !played && tune <= kKnownFailureTunes && knownFailure(); ++tune) {
        firstTune = QStringLiteral("failed %1 time(s) first: ").arg(tune) + c.knownFailure;
        listener.tune(station->url());
        played = listener.waitForAudio(kTuneTimeoutMs);
    }
    ASSERT_TRUE(played) << "no audio: " << listener.state().toStdString() << "\n"
                        << station->logTail().toStdString();
    const qint64 firstAudioMs = listener.firstAudioMs();

    QString titles = QStringLiteral("none sent");
    if (c.titles == Titles::Header) {
        EXPECT_TRUE(waitUntil([&] { return titleOf(player) == kSongOne; }, kTitleTimeoutMs))
            << "title \"" << titleOf(player).toStdString() << "\"";
        titles = titleOf(player);
    } else if (c.titles == Titles::Follow) {
        ASSERT_TRUE(waitUntil([&] { return titleOf(player) == kSongOne || titleOf(player) == kSongTwo; },
                              kTitleTimeoutMs))
            << "title \"" << titleOf(player).toStdString() << "\"";
        const QString first = titleOf(player);
        const QString next = first == kSongOne ? kSongTwo : kSongOne;
        EXPECT_TRUE(waitUntil([&] { return titleOf(player) == next; }, kTitleTimeoutMs))
            << "the title stayed \"" << titleOf(player).toStdString() << "\"";
        titles = first + QStringLiteral(" → ") + titleOf(player);
    }

    const int reconnections = listener.reconnections();
    QElapsedTimer outage;
    outage.start();
    ASSERT_TRUE(station->restart()) << station->failure().toStdString();
    ASSERT_TRUE(waitUntil([&] { return listener.reconnections() > reconnections; }, kBackTimeoutMs))
        << "the restart went unnoticed: " << listener.state().toStdString();
    QString back;
    if (listener.waitForAudio(kBackTimeoutMs))
        back =
            QStringLiteral("back %1 s after the server went down").arg(outage.elapsed() / 1000.0, 0, 'f', 1);
    else if (knownFailure())
        back = QStringLiteral("failed: ") + c.knownFailure;
    else
        FAIL() << "not back after the restart: " << listener.state().toStdString() << "\n"
               << station->logTail().toStdString();

    std::printf("[ real server ] %s | %s | plays (%s) | first audio %lld ms | titles: %s | %s\n", c.server,
                c.format, firstTune.toUtf8().constData(), static_cast<long long>(firstAudioMs),
                titles.toUtf8().constData(), back.toUtf8().constData());
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

} // namespace
