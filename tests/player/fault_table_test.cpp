// The player against servers that misbehave: a real Icecast killed and restarted mid-song, and
// a loopback server of the test's own that stalls, trickles, resets, lies in its headers and
// its ICY blocks, sends endless or huge bodies, redirects in circles and serves playlists that
// include themselves. Every case must reach its end state within its bound, with a status that
// says what happened, while the process stays small and its event loop (the GUI thread in the
// program) keeps answering.
#include "HostileHttpServer.h"
#include "IcecastFixture.h"
#include "PlayerTestApp.h"
#include "TestAudio.h"
#include "player/MPlayer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>

using namespace tunivox;
using enum tunivox::PlayState;
using namespace tunivox::test;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PlayerTestApp);

// A frozen event loop is one that leaves a timer unserved this long (the answer bound of the
// window is 250 ms; this one is wider so that a loaded machine does not make it flake).
constexpr qint64 kFrozenMs = 1000;
// Growth of the resident set over one case that counts as unbounded. AddressSanitizer keeps
// freed memory in quarantine, so there the resident set says nothing about the program's bounds.
#if defined(__SANITIZE_ADDRESS__)
#define FAULT_TABLE_UNDER_ASAN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAULT_TABLE_UNDER_ASAN
#endif
#endif
#ifdef FAULT_TABLE_UNDER_ASAN
constexpr qint64 kRssBoundKb = std::numeric_limits<qint64>::max();
#else
constexpr qint64 kRssBoundKb = 64 * 1024;
#endif

qint64 residentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// Watches a stretch of the event loop: the longest gap between two turns of a 20 ms timer
// beyond its interval, and the largest resident set seen.
class Watch {
public:
    Watch() : m_baseKb(residentKb()), m_peakKb(m_baseKb) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_worstMs = std::max(m_worstMs, m_clock.restart() - 20);
            m_peakKb = std::max(m_peakKb, residentKb());
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 worstLateMs() const { return m_worstMs; }
    qint64 growthKb() const { return m_peakKb - m_baseKb; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worstMs = 0;
    qint64 m_baseKb;
    qint64 m_peakKb;
};

// Four seconds of a live-sounding MP3 (128 kbit/s), made once.
const QByteArray& liveAudio() {
    static const QByteArray audio = TestAudio::make("mp3", 4, 440, {}, 44100, 128);
    return audio;
}
constexpr int kAudioBytesPerSecond = 128000 / 8;

const QByteArray kLiveHead = HostileHttpServer::head(
    "HTTP/1.0 200 OK", {"Content-Type: audio/mpeg", "icy-name: Hostile FM", "Cache-Control: no-cache"});

// Sends the audio over and over at its own pace until the listener or the server goes.
void playLive(HostileHttpServer::Connection& c) {
    while (c.sendPaced(liveAudio(), kAudioBytesPerSecond)) {
    }
}

// A live stream that misbehaves on its first connection only; later ones are served well.
HostileHttpServer::Script onceThenLive(std::function<void(HostileHttpServer::Connection&)> first) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    return [first, calls](HostileHttpServer::Connection& c) {
        if (!c.send(kLiveHead))
            return;
        if (calls->fetch_add(1) == 0)
            first(c);
        else
            playLive(c);
    };
}

// ICY metadata interleaved the honest way: `interval` audio bytes, a length byte, the block.
QByteArray icyInterleaved(const QByteArray& audio, int interval, const QByteArray& title) {
    QByteArray block = "StreamTitle='" + title + "';";
    block.append(QByteArray((16 - block.size() % 16) % 16, '\0'));
    QByteArray out;
    for (qsizetype at = 0; at < audio.size(); at += interval) {
        out += audio.mid(at, interval);
        out += char(block.size() / 16);
        out += block;
    }
    return out;
}

QString info(MPlayer& player, const QString& attribute) {
    const auto item = player.currentMedia();
    return item ? item->getItemInfo(attribute) : QString();
}

struct Case {
    const char* what;
    QString path;
    PlayState endState;     // Playing, Reconnecting or Stopped
    const char* statusSeen; // a status on the way (or at the end) must contain this
    int boundMs;            // from the tune to the end state
    int maxRequests = 0;    // 0: no bound on the requests the case may cause
};

class FaultTable : public ::testing::Test {
protected:
    HostileHttpServer hostile;
};

TEST_F(FaultTable, EveryFaultEndsInItsStateWithinItsBound) {
    ASSERT_FALSE(liveAudio().isEmpty()) << "ffmpeg made no test audio";
    const QByteArray entryList = "http://127.0.0.1:9/never.mp3\n";

    // -- the scripts
    hostile.route("/stall.mp3", onceThenLive([](HostileHttpServer::Connection& c) {
                      c.send(liveAudio()); // a few seconds' worth, then nothing for a minute
                      c.wait(60000);
                  }));
    hostile.route("/reset.mp3", onceThenLive([](HostileHttpServer::Connection& c) {
                      if (c.sendPaced(liveAudio().left(kAudioBytesPerSecond * 2), kAudioBytesPerSecond * 2))
                          c.reset();
                  }));
    hostile.route("/drops.mp3", [](HostileHttpServer::Connection& c) {
        // Plays three seconds each time: too short to count as playing again.
        if (c.send(kLiveHead) &&
            c.sendPaced(liveAudio().left(kAudioBytesPerSecond * 3), kAudioBytesPerSecond))
            c.reset();
    });
    hostile.route("/trickle.mp3", [](HostileHttpServer::Connection& c) {
        if (!c.send(kLiveHead))
            return;
        for (qsizetype at = 0; at < liveAudio().size(); ++at)
            if (!c.send(liveAudio().mid(at, 1)) || !c.wait(1000))
                return;
    });
    hostile.route("/icy-200.mp3", [](HostileHttpServer::Connection& c) {
        if (!c.send(HostileHttpServer::head(
                "ICY 200 OK", {"Content-Type: audio/mpeg", "icy-name: Old Server", "icy-metaint: 8192"})))
            return;
        const QByteArray stream = icyInterleaved(liveAudio(), 8192, "Old Band - Old Song");
        while (c.sendPaced(stream, kAudioBytesPerSecond)) {
        }
    });
    hostile.route("/icy-lies.mp3", [](HostileHttpServer::Connection& c) {
        // An interval of one byte, and every length byte claims a block of 4,080 bytes that
        // is never sent: what follows is audio again.
        if (!c.send(HostileHttpServer::head("ICY 200 OK", {"Content-Type: audio/mpeg", "icy-metaint: 1"})))
            return;
        QByteArray stream;
        for (char byte : liveAudio())
            stream += QByteArray(1, byte) + char(255);
        while (c.sendPaced(stream, kAudioBytesPerSecond * 2)) {
        }
    });
    hostile.route("/huge.m3u", [&](HostileHttpServer::Connection& c) {
        // Two gigabytes announced and sent for as long as the listener reads.
        if (!c.send(HostileHttpServer::head("HTTP/1.1 200 OK",
                                            {"Content-Type: audio/x-mpegurl", "Content-Length: 2147483648"})))
            return;
        QByteArray lines;
        while (lines.size() < 64 * 1024)
            lines += entryList;
        for (qint64 sent = 0; sent < 2147483648LL && c.send(lines); sent += lines.size()) {
        }
    });
    hostile.route("/endless.m3u", [&](HostileHttpServer::Connection& c) {
        if (!c.send(HostileHttpServer::head("HTTP/1.1 200 OK",
                                            {"Content-Type: audio/x-mpegurl", "Transfer-Encoding: chunked"})))
            return;
        const QByteArray chunk = QByteArray::number(entryList.size(), 16) + "\r\n" + entryList + "\r\n";
        while (c.send(chunk) && c.wait(50)) {
        }
    });
    hostile.route("/page.html", [](HostileHttpServer::Connection& c) {
        const QByteArray page = "<!DOCTYPE html><html><head><title>Welcome</title></head>"
                                "<body><p>This is a web page, not a stream.</p></body></html>";
        c.send(HostileHttpServer::head("HTTP/1.1 200 OK",
                                       {"Content-Type: text/html; charset=utf-8",
                                        "Content-Length: " + QByteArray::number(page.size())}) +
               page);
    });
    for (const char* hop : {"/loop-a", "/loop-b"}) {
        const QByteArray next = QByteArray(hop) == "/loop-a" ? "/loop-b" : "/loop-a";
        hostile.route(hop, [next](HostileHttpServer::Connection& c) {
            c.send(HostileHttpServer::head("HTTP/1.1 302 Found", {"Location: " + next, "Content-Length: 0"}));
        });
    }
    const QByteArray self = hostile.url("/self.asx").toUtf8();
    QByteArray selfList = "<asx version=\"3.0\"><entry><title>Again</title>";
    for (int i = 0; i < 10; ++i)
        selfList += "<ref href=\"" + self + "\"/>";
    selfList += "</entry>";
    for (int i = 0; i < 10; ++i)
        selfList += "<entryref href=\"" + self + "\"/>";
    selfList += "</asx>";
    hostile.route("/self.asx", [selfList](HostileHttpServer::Connection& c) {
        c.send(HostileHttpServer::head("HTTP/1.1 200 OK",
                                       {"Content-Type: video/x-ms-asf",
                                        "Content-Length: " + QByteArray::number(selfList.size())}) +
               selfList);
    });

    // -- the table
    const std::vector<Case> cases = {
        {"a connection that stalls for a minute", "/stall.mp3", Playing, "stalled", 30000},
        {"a reset mid-stream", "/reset.mp3", Playing, "Reconnecting", 15000},
        // Tried on, ever more slowly: the short plays do not start the pauses over.
        {"a stream that plays 3 s and drops, again and again", "/drops.mp3", Reconnecting,
         "Reconnecting in 4 s", 60000, 5},
        {"one byte a second", "/trickle.mp3", Stopped, "within 10 s", 30000},
        {"an ICY 200 OK server", "/icy-200.mp3", Playing, "Playing", 10000},
        {"an ICY block that lies about its length", "/icy-lies.mp3", Stopped, "", 30000},
        {"a 2 GB playlist", "/huge.m3u", Stopped, "too large", 10000},
        {"an endless chunked playlist", "/endless.m3u", Stopped, "within 10 s", 30000},
        {"a 200 answer of HTML", "/page.html", Stopped, "", 10000},
        {"a redirect loop", "/loop-a", Stopped, "edirect", 10000, 8},
        {"a playlist that includes itself", "/self.asx", Stopped, "includes itself", 10000, 12},
    };
    {
        // The first pipeline of the process loads GStreamer's plugins on this thread (the
        // program warms them up at start): that is not a fault's cost.
        MPlayer warmUp;
        warmUp.setURL(hostile.url("/icy-200.mp3"));
        ASSERT_TRUE(waitUntil([&] { return warmUp.playState() == Playing; }, 20000));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MPlayer player;
        QStringList statuses; // each new status, and with the time it came for the log
        QStringList timeline;
        QElapsedTimer clock;
        QObject::connect(&player, &MPlayer::StatusChange, &player, [&] {
            if (!statuses.isEmpty() && statuses.last() == player.statusText())
                return;
            statuses << player.statusText();
            timeline
                << QStringLiteral("%1 s %2").arg(clock.elapsed() / 1000.0, 0, 'f', 1).arg(statuses.last());
        });
        const int before = hostile.requestCount(c.path);
        Watch watch;
        clock.start();
        player.setURL(hostile.url(c.path));
        // The end state, once the status on the way has been seen (a stream that plays, breaks
        // and plays again passes through Playing first).
        const auto seen = [&] { return statuses.join('\n').contains(QLatin1String(c.statusSeen)); };
        const bool ended = waitUntil([&] { return seen() && player.playState() == c.endState; }, c.boundMs);
        const qint64 tookMs = clock.elapsed();
        std::printf("[ fault    ] %-42s state %d after %6lld ms, rss +%5lld KiB, loop late %4lld ms, %d "
                    "requests: %s\n",
                    c.what, playStateCode(player.playState()), static_cast<long long>(tookMs),
                    static_cast<long long>(watch.growthKb()), static_cast<long long>(watch.worstLateMs()),
                    hostile.requestCount(c.path) - before, qPrintable(timeline.join(QStringLiteral(" | "))));
        std::fflush(stdout);
        EXPECT_TRUE(ended) << "state " << playStateCode(player.playState()) << " after " << c.boundMs
                           << " ms: \"" << player.statusText().toStdString() << "\"";
        EXPECT_FALSE(player.statusText().isEmpty());
        if (c.endState == Stopped) {
            EXPECT_NE(player.statusText(), "Playing");
        }
        EXPECT_TRUE(seen()) << "statuses: " << statuses.join(" | ").toStdString();
        EXPECT_LT(watch.worstLateMs(), kFrozenMs);
        EXPECT_LT(watch.growthKb(), kRssBoundKb);
        if (c.maxRequests > 0) {
            EXPECT_LE(hostile.requestCount(c.path) - before, c.maxRequests);
        }
    }
}

// An Ogg stream with every audio packet replaced by bytes no decoder accepts: its header
// pages stay whole, so it opens as the codec they name and then decodes nothing.
QByteArray withUndecodableAudio(QByteArray ogg) {
    const auto crc = [](const QByteArray& page) {
        quint32 c = 0;
        for (char byte : page) {
            c ^= quint32(quint8(byte)) << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04c11db7u : c << 1;
        }
        return c;
    };
    for (qsizetype at = 0; at + 27 <= ogg.size() && ogg.mid(at, 4) == "OggS";) {
        const int segments = quint8(ogg[at + 26]);
        qsizetype body = 0;
        for (int i = 0; i < segments; ++i)
            body += quint8(ogg[at + 27 + i]);
        const qsizetype payload = at + 27 + segments;
        const QByteArray start = ogg.mid(payload, 8);
        if (start != "OpusHead" && start != "OpusTags") {
            for (qsizetype i = payload; i < payload + body; ++i)
                ogg[i] = char(0xff);
            for (int i = 22; i < 26; ++i)
                ogg[at + i] = 0;
            const quint32 sum = crc(ogg.mid(at, payload + body - at));
            for (int i = 0; i < 4; ++i)
                ogg[at + 22 + i] = char(sum >> (8 * i));
        }
        at = payload + body;
    }
    return ogg;
}

// A decoder that fails before the stream has sounded (its first Ogg chain decodes nothing, as
// a source's first seconds through Icecast may) gets a fresh connection a moment later, a few
// times; after the stream has sounded, the same failure is a drop the player reconnects from.
TEST_F(FaultTable, ADecoderErrorBeforeTheFirstSoundIsTriedAgainOnAFreshConnection) {
    // Chained Ogg Opus; each chain made by its own encoder run, so each has a serial of its own.
    const QByteArray good = TestAudio::make("opus", 20, 440);
    const QByteArray other = TestAudio::make("opus", 3, 660);
    const QByteArray broken = withUndecodableAudio(TestAudio::make("opus", 0.2, 550));
    ASSERT_FALSE(good.isEmpty() || other.isEmpty() || broken.isEmpty()) << "ffmpeg made no test audio";
    const QByteArray head = HostileHttpServer::head("HTTP/1.0 200 OK", {"Content-Type: audio/ogg"});
    constexpr int kOpusBytesPerSecond = 4000;
    // The first `bad` connections get `first`, later ones the good stream.
    const auto route = [&](const QString& path, int bad, QByteArray first) {
        auto calls = std::make_shared<std::atomic<int>>(0);
        hostile.route(path, [=](HostileHttpServer::Connection& c) {
            if (c.send(head))
                c.sendPaced(calls->fetch_add(1) < bad ? first : good, kOpusBytesPerSecond);
            c.wait(60000);
        });
    };
    route("/opus-broken-once", 1, broken + good);
    route("/opus-broken-always", 100, broken + good);
    route("/opus-broken-after-play", 1, other + broken + good);

    const struct {
        const char* what;
        QString path;
        PlayState endState;
        const char* statusSeen;
        int requests;
    } cases[] = {
        {"broken on the first connection", "/opus-broken-once", Playing,
         "Reconnecting in 1 s: Cannot play the stream: No valid frames decoded before end of stream", 2},
        {"broken on every connection", "/opus-broken-always", Stopped,
         "Cannot play the stream: No valid frames decoded before end of stream", 1 + 4},
        {"broken after it played", "/opus-broken-after-play", Playing,
         "Reconnecting: Cannot play the stream: No valid frames decoded before end of stream", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MPlayer player;
        QStringList statuses;
        QList<int> states;
        QObject::connect(&player, &MPlayer::StatusChange, &player, [&] { statuses << player.statusText(); });
        QObject::connect(&player, &MPlayer::PlayStateChange, &player, [&](int s) { states << s; });
        player.setURL(hostile.url(c.path));
        const auto seen = [&] { return statuses.contains(QLatin1String(c.statusSeen)); };
        // 15 s of pauses at most, and the connections between them.
        EXPECT_TRUE(waitUntil([&] { return seen() && player.playState() == c.endState; }, 45000))
            << "state " << playStateCode(player.playState())
            << ", statuses: " << statuses.join(" | ").toStdString();
        std::printf("[ decoder  ] %-32s state %d, %d requests: %s\n", c.what,
                    playStateCode(player.playState()), hostile.requestCount(c.path),
                    qPrintable(statuses.join(QStringLiteral(" | "))));
        std::fflush(stdout);
        EXPECT_EQ(hostile.requestCount(c.path), c.requests) << statuses.join(" | ").toStdString();
        if (c.endState == Playing) {
            EXPECT_FALSE(states.contains(playStateCode(Stopped))) << statuses.join(" | ").toStdString();
        }
    }
}

// The relay goes away in the middle of a song and comes back: the player plays the same entry
// again soon after, without stopping or moving on.
TEST_F(FaultTable, TheRelayKilledAndRestartedMidSong) {
    IcecastServer server;
    ASSERT_TRUE(server.start()) << server.lastError().toStdString();
    auto source = std::make_unique<IcecastSource>(server, "/live.mp3", "audio/mpeg", liveAudio(), 4, "Test");
    ASSERT_TRUE(source->start());
    ASSERT_TRUE(server.updateMetadata("/live.mp3", "Evening Band - Evening Song"));
    server.putFile(
        "station.asx",
        "<asx version=\"3.0\"><entry><title>Station</title><ref href=\"" + server.url("/live.mp3").toUtf8() +
            "\"/><param name=\"ALBUM\" value=\"Kept Album\"/><param name=\"ADTYPE\" value=\"none\"/>"
            "</entry></asx>");
    MPlayer player;
    QList<int> states;
    QObject::connect(&player, &MPlayer::PlayStateChange, &player, [&](int s) { states << s; });
    player.setURL(server.url("/station.asx"));
    ASSERT_TRUE(waitUntil([&] { return player.playState() == Playing; }, 15000))
        << player.statusText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return info(player, "TITLE") == "Evening Song"; }, 10000));

    Watch watch;
    server.stop(); // every listener and source dropped at once
    source.reset();
    ASSERT_TRUE(waitUntil([&] { return player.playState() == Reconnecting; }, 15000));
    ASSERT_TRUE(server.start()) << server.lastError().toStdString();
    source = std::make_unique<IcecastSource>(server, "/live.mp3", "audio/mpeg", liveAudio(), 4, "Test");
    ASSERT_TRUE(source->start());
    ASSERT_TRUE(server.updateMetadata("/live.mp3", "Evening Band - Evening Song"));
    QElapsedTimer back;
    back.start();
    // Within 5 s of the relay's return (its mount up again), it plays again.
    const bool playing = waitUntil([&] { return player.playState() == Playing; }, 5000);
    std::printf(
        "[ fault    ] relay killed and restarted: playing %lld ms after its return, loop late %lld ms, "
        "rss +%lld KiB: %s\n",
        static_cast<long long>(back.elapsed()), static_cast<long long>(watch.worstLateMs()),
        static_cast<long long>(watch.growthKb()), qPrintable(player.statusText()));
    EXPECT_TRUE(playing) << player.statusText().toStdString();
    EXPECT_FALSE(states.contains(playStateCode(Stopped)));
    EXPECT_EQ(info(player, "ALBUM"), "Kept Album"); // the same entry
    EXPECT_TRUE(waitUntil([&] { return info(player, "TITLE") == "Evening Song"; }, 10000));
    EXPECT_LT(watch.worstLateMs(), kFrozenMs);
    EXPECT_LT(watch.growthKb(), kRssBoundKb);
}

} // namespace
