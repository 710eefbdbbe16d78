// The player's state machine against a scripted engine and fetcher: no network, no
// GStreamer. The test plays the parts of the reader and the engine (an answer recognised,
// a playlist's body, the first sound, a drop) and reads the events the player raises, as
// the program sees them through PlayerEventQueue.
#include "ScriptedEngine.h"
#include "ScriptedFetcher.h"
#include "player/core/PlayerEventQueue.h"
#include "player/core/PlayerSession.h"

#include <QCoreApplication>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>

// Texts and play states in failure messages as text and codes.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
namespace tunivox {
void PrintTo(PlayState state, std::ostream* out) {
    *out << "play state " << playStateCode(state);
}
} // namespace tunivox

using namespace tunivox;
using namespace tunivox::test;
using enum tunivox::PlayState;

namespace {

class CoreApp : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "player_session_test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CoreApp);

QString eventText(const PlayerEvent& event) {
    switch (event.kind) {
    case PlayerEvent::PlayStateChange:
        return QStringLiteral("PlayStateChange %1").arg(event.value);
    case PlayerEvent::StatusChange:
        return QStringLiteral("StatusChange");
    case PlayerEvent::NewStream:
        return QStringLiteral("NewStream");
    case PlayerEvent::Buffering:
        return QStringLiteral("Buffering %1").arg(event.value);
    case PlayerEvent::MediaChange:
        return QStringLiteral("MediaChange");
    case PlayerEvent::CurrentMediaItemAvailable:
        return QStringLiteral("CurrentMediaItemAvailable");
    case PlayerEvent::CurrentItemChange:
        return QStringLiteral("CurrentItemChange");
    case PlayerEvent::Failure:
        return QStringLiteral("Failure");
    }
    return {};
}

const QStringList kOpening = {"PlayStateChange 9", "StatusChange"};
const QStringList kBuffering = {"PlayStateChange 6", "Buffering 1", "NewStream", "StatusChange"};
const QStringList kSounding = {"Buffering 0", "MediaChange", "CurrentMediaItemAvailable", "PlayStateChange 3",
                               "StatusChange"};

QByteArray asx(const QStringList& entries) {
    return "<asx version=\"3.0\">" + entries.join(QString()).toUtf8() + "</asx>";
}
QString asxEntry(const QString& title, const QStringList& refs, const QString& params = {}) {
    QString entry = QStringLiteral("<entry><title>%1</title><author>Test Station</author>").arg(title);
    for (const QString& ref : refs)
        entry += QStringLiteral("<ref href=\"%1\"/>").arg(ref);
    return entry + params + QStringLiteral("</entry>");
}
MediaAttributes tags(std::initializer_list<std::pair<QString, QString>> pairs) {
    MediaAttributes attributes;
    for (const auto& [name, value] : pairs)
        attributes.set(name, value);
    return attributes;
}
QByteArray icyTitle(const QString& title) {
    return "StreamTitle='" + title.toUtf8() + "';";
}

class PlayerSessionTest : public ::testing::Test {
protected:
    // Every event raised, as "Name value", and the item name it carried.
    QStringList log;
    QStringList names;
    // Runs inside the raise of each event, after it is logged: the program's handlers.
    std::function<void(const PlayerEvent&)> handler;

    ScriptedEngine engine;
    ScriptedFetcher fetcher;
    PlayerSession session{engine, fetcher};
    // The clock and the chance the tries after a drop are timed by.
    qint64 now = 0;
    double chance = 0;
    const bool clockSet = [this] {
        session.setReconnectClock([this] { return now; }, [this] { return chance; });
        return true;
    }();
    PlayerEventQueue queue{session, [this](const PlayerEvent& event) {
                               log << eventText(event);
                               names << event.text;
                               if (handler)
                                   handler(event);
                           }};

    // The events raised since `from`.
    QStringList since(qsizetype from) const { return log.mid(from); }
    QString title() const {
        return session.currentMedia() ? session.currentMedia()->getItemInfo("TITLE") : QString();
    }
    QString info(const QString& name) const {
        return session.currentMedia() ? session.currentMedia()->getItemInfo(name) : QString();
    }
    // Runs out one of the session's timers at once, as if its time had come.
    void fire(const char* timerName) {
        auto* timer = session.findChild<QTimer*>(timerName);
        ASSERT_NE(timer, nullptr) << timerName;
        ASSERT_TRUE(timer->isActive()) << timerName << " is not running";
        timer->stop();
        QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
    }
    bool running(const char* timerName) { return session.findChild<QTimer*>(timerName)->isActive(); }
    // The pause before the next try, as the retry timer holds it.
    int retryInMs() { return session.findChild<QTimer*>("retryTimer")->interval(); }
    // The clock moves on by the pause, and the try begins.
    void waitForTheTry() {
        now += retryInMs();
        fire("retryTimer");
    }

    // Answers each fetch from `playlists` (address -> kind and body; Unknown: the fetch
    // fails) until a fetch asks for an address that is not one of them: the stream, left for
    // the test to answer.
    void servePlaylists(const std::map<QString, std::pair<PayloadKind, QByteArray>>& playlists) {
        for (int served = 0; served < 200; ++served) {
            const std::vector<ScriptedFetcher::Fetch> open = fetcher.running();
            if (open.size() != 1)
                return;
            const auto found = playlists.find(open.back().url.toString());
            if (found == playlists.end())
                return;
            if (found->second.first == PayloadKind::Unknown)
                fetcher.fail("Not found");
            else
                fetcher.servePlaylist(found->second.first, found->second.second);
        }
        FAIL() << "the playlists never led to a stream";
    }
    // The current fetch is a live stream (or a file) that reaches the output.
    void streamSounds(bool live = true, const MediaAttributes& own = {}) {
        fetcher.recognise(PayloadKind::Media, live);
        emit engine.started(own);
    }
    void tuneLive(const QString& url = "http://127.0.0.1:1/live.mp3") {
        session.setURL(url);
        streamSounds();
        ASSERT_EQ(session.playState(), Playing);
    }
    std::map<QString, std::pair<PayloadKind, QByteArray>> threeEntries() {
        return {{"http://127.0.0.1:1/three.asx",
                 {PayloadKind::Asx, asx({asxEntry("First", {"http://127.0.0.1:1/one.mp3"}),
                                         asxEntry("Second", {"http://127.0.0.1:1/two.mp3"}),
                                         asxEntry("Third", {"http://127.0.0.1:1/three.mp3"})})}}};
    }
};

// ---------------------------------------------------------------- a tune

TEST_F(PlayerSessionTest, ATuneRaisesItsEventsInTheDocumentedOrder) {
    const QString stream = "http://127.0.0.1:1/live.mp3";
    const struct {
        const char* what;
        QString url;
        std::map<QString, std::pair<PayloadKind, QByteArray>> playlists;
        QString entry; // the name CurrentItemChange carries
    } cases[] = {
        {"the stream itself", stream, {}, stream},
        {"an ASX entry",
         "http://127.0.0.1:1/tune.asx",
         {{"http://127.0.0.1:1/tune.asx",
           {PayloadKind::Asx, asx({asxEntry("Station Seventeen", {stream})})}}},
         "Station Seventeen"},
        {"a PLS entry",
         "http://127.0.0.1:1/tune.pls",
         {{"http://127.0.0.1:1/tune.pls",
           {PayloadKind::Pls,
            "[playlist]\nFile1=" + stream.toUtf8() + "\nTitle1=PLS Title\nNumberOfEntries=1\n"}}},
         "PLS Title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype from = log.size();
        session.setURL(c.url);
        servePlaylists(c.playlists);
        ASSERT_EQ(fetcher.current().url.toString(), stream);
        // The fetch writes into the feed the engine handed out.
        EXPECT_EQ(fetcher.current().feed, engine.feed);
        streamSounds(true, tags({{"TITLE", "First Light"}}));

        EXPECT_EQ(since(from), kOpening + QStringList{"CurrentItemChange"} + kBuffering + kSounding);
        EXPECT_EQ(names[from + 2], c.entry);
        EXPECT_EQ(session.playState(), Playing);
        EXPECT_EQ(session.statusText(), "Playing");
        EXPECT_EQ(title(), "First Light");
    }
}

TEST_F(PlayerSessionTest, WithAutoStartOffAnAddressWaitsForPlay) {
    session.setAutoStart(false);
    session.setURL("http://127.0.0.1:1/live.mp3");
    EXPECT_EQ(log, QStringList({"PlayStateChange 10", "StatusChange"}));
    EXPECT_EQ(session.playState(), Ready);
    EXPECT_TRUE(fetcher.running().empty());
    session.play();
    EXPECT_EQ(fetcher.current().url.toString(), "http://127.0.0.1:1/live.mp3");
    EXPECT_EQ(session.playState(), Transitioning);
}

TEST_F(PlayerSessionTest, WithoutAnAudioDeviceTheStatusSaysSo) {
    engine.silent = true;
    tuneLive();
    EXPECT_EQ(session.statusText(), "No audio output device: playing silently");
}

TEST_F(PlayerSessionTest, AnHlsAnswerIsHandedToTheEngineToFetchItself) {
    session.setURL("http://127.0.0.1:1/hls/index.m3u8");
    fetcher.recognise(PayloadKind::Hls);
    EXPECT_EQ(engine.uri, QUrl("http://127.0.0.1:1/hls/index.m3u8"));
    emit engine.started({});
    EXPECT_EQ(session.playState(), Playing);
}

// ---------------------------------------------------------------- items

TEST_F(PlayerSessionTest, EachNewStreamTitleIsANewItemOverTheEntrysAttributes) {
    session.setURL("http://127.0.0.1:1/tune.asx");
    servePlaylists({{"http://127.0.0.1:1/tune.asx",
                     {PayloadKind::Asx, asx({asxEntry("Entry", {"http://127.0.0.1:1/live.mp3"},
                                                      "<param name=\"ADTYPE\" value=\"none\"/>")})}}});
    fetcher.recognise(PayloadKind::Media, true, tags({{"icy-name", "Test MP3"}}));
    emit engine.icyMetadata(icyTitle("First Band - First Song")); // before the sound: quietly
    emit engine.started({});
    EXPECT_EQ(title(), "First Song");
    const std::shared_ptr<const MediaItem> before = session.currentMedia();

    const qsizetype from = log.size();
    fire("announceGap");
    emit engine.icyMetadata(icyTitle("Second Band - Second Song"));
    EXPECT_EQ(since(from), QStringList({"MediaChange", "CurrentMediaItemAvailable"}));
    EXPECT_EQ(names.last(), "Second Song");
    EXPECT_EQ(info("Artist"), "Second Band");
    EXPECT_EQ(info("ADTYPE"), "none");
    EXPECT_EQ(info("AUTHOR"), "Test Station");
    EXPECT_EQ(info("icy-name"), "Test MP3");
    EXPECT_EQ(before->getItemInfo("TITLE"), "First Song"); // a snapshot
}

// The stream's first StreamTitle is often empty: the entry's title stays, and again after a
// reconnect, whose stream starts with an empty title too.
TEST_F(PlayerSessionTest, AnEmptyStreamTitleLeavesTheEntrysTitleAlsoAfterAReconnect) {
    session.setURL("http://127.0.0.1:1/zoo.asx");
    servePlaylists(
        {{"http://127.0.0.1:1/zoo.asx",
          {PayloadKind::Asx, asx({asxEntry("Zoo Playlist Station", {"http://127.0.0.1:1/zoo.mp3"})})}}});
    for (int connection = 0; connection < 2; ++connection) {
        SCOPED_TRACE(connection);
        if (connection > 0) {
            fetcher.finish();
            ASSERT_EQ(session.playState(), Reconnecting);
            fire("retryTimer");
        }
        fetcher.recognise(PayloadKind::Media, true);
        emit engine.icyMetadata(icyTitle(""));
        emit engine.started({});
        ASSERT_EQ(session.playState(), Playing);
        EXPECT_EQ(title(), "Zoo Playlist Station");
        EXPECT_EQ(info("AUTHOR"), "Test Station");
    }
    fire("announceGap");
    emit engine.icyMetadata(icyTitle("Zoo Band - Night Song"));
    EXPECT_EQ(title(), "Night Song");
    EXPECT_EQ(info("Artist"), "Zoo Band");
}

TEST_F(PlayerSessionTest, ANewOggChainIsANewItemWithoutLeavingPlay) {
    tuneLive();
    const qsizetype from = log.size();
    fire("announceGap");
    emit engine.chainStarted(tags({{"TITLE", "Song Two"}, {"ARTIST", "Band Two"}}));
    EXPECT_EQ(since(from), QStringList({"MediaChange", "CurrentMediaItemAvailable"}));
    EXPECT_EQ(title(), "Song Two");
    EXPECT_EQ(session.playState(), Playing);
}

// Titles that change faster than the gap: each becomes current at once, but only the
// first and, at the gap's end, the latest are announced.
TEST_F(PlayerSessionTest, TitlesWithinTheAnnounceGapAreAnnouncedOnceAtItsEndTheLatestLast) {
    tuneLive();
    fire("announceGap");
    const qsizetype from = log.size();
    for (int i = 1; i <= 5; ++i) {
        emit engine.icyMetadata(icyTitle(QStringLiteral("Song %1").arg(i)));
        EXPECT_EQ(title(), QStringLiteral("Song %1").arg(i));
    }
    EXPECT_EQ(since(from), QStringList({"MediaChange", "CurrentMediaItemAvailable"}));
    EXPECT_EQ(names.last(), "Song 1");
    fire("announceGap");
    EXPECT_EQ(since(from), QStringList({"MediaChange", "CurrentMediaItemAvailable", "MediaChange",
                                        "CurrentMediaItemAvailable"}));
    EXPECT_EQ(names.last(), "Song 5");
    EXPECT_TRUE(running("announceGap"));         // the next announcement waits its turn again
    emit engine.icyMetadata(icyTitle("Song 5")); // the same title again: nothing new
    fire("announceGap");
    EXPECT_EQ(since(from).size(), 4);
}

// ---------------------------------------------------------------- live streams as radio

TEST_F(PlayerSessionTest, ADroppedStreamIsReopenedAndPlaysOnWithoutBufferingAgain) {
    tuneLive();
    const qsizetype from = log.size();
    fetcher.finish(); // the server ended the stream
    EXPECT_EQ(session.playState(), Reconnecting);
    EXPECT_EQ(session.statusText(), "Reconnecting: The stream ended");
    EXPECT_TRUE(fetcher.running().empty());
    fire("retryTimer");
    EXPECT_EQ(fetcher.current().url.toString(), "http://127.0.0.1:1/live.mp3");
    streamSounds();
    EXPECT_EQ(since(from), QStringList({"PlayStateChange 11", "StatusChange", "StatusChange", "Buffering 1",
                                        "NewStream", "Buffering 0", "MediaChange",
                                        "CurrentMediaItemAvailable", "PlayStateChange 3", "StatusChange"}));
}

// A stream that played is tried on while the station is tuned: the pauses double from a
// quarter of a second to half a minute, the status line says when the next try is, and the
// state stays Reconnecting throughout.
TEST_F(PlayerSessionTest, AStreamThatStaysAwayIsTriedOnWithPausesThatGrowToHalfAMinute) {
    tuneLive();
    const qsizetype from = log.size();
    fetcher.fail("Connection reset");
    QList<int> pauses;
    QStringList statuses{session.statusText()};
    for (int tries = 0; tries < 10; ++tries) {
        pauses << retryInMs();
        waitForTheTry();
        EXPECT_EQ(session.statusText(), "Reconnecting to 127.0.0.1:1...");
        fetcher.fail("Cannot connect to 127.0.0.1:1: connection refused");
        statuses << session.statusText();
    }
    EXPECT_EQ(pauses, QList<int>({250, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    EXPECT_EQ(statuses.mid(0, 3),
              QStringList({"Reconnecting: Connection reset",
                           "Reconnecting: Cannot connect to 127.0.0.1:1: connection refused",
                           "Reconnecting in 1 s: Cannot connect to 127.0.0.1:1: connection refused"}));
    EXPECT_EQ(statuses.last(), "Reconnecting in 30 s: Cannot connect to 127.0.0.1:1: connection refused");
    EXPECT_EQ(since(from).count("PlayStateChange 11"), 1);
    EXPECT_EQ(since(from).count("StatusChange"), 1 + 2 * 10); // on each try and its failure, no more

    // Each pause is up to a fifth shorter by chance.
    chance = 0.5;
    waitForTheTry();
    fetcher.fail("Cannot connect to 127.0.0.1:1: connection refused");
    EXPECT_EQ(retryInMs(), 27000);
    EXPECT_EQ(session.statusText(),
              "Reconnecting in 27 s: Cannot connect to 127.0.0.1:1: connection refused");

    // Back: it plays at once, and a later drop starts the pauses over.
    waitForTheTry();
    streamSounds();
    EXPECT_EQ(session.playState(), Playing);
    now += ReconnectPlan::kSteadyPlayMs;
    chance = 0;
    fetcher.fail("Connection reset");
    EXPECT_EQ(retryInMs(), 250);
}

// Icecast answers 404 for a mount whose source is away (503 when it is full or starting):
// the station is off the air for now, and the status line says so.
TEST_F(PlayerSessionTest, AMountThatAnswers404Or503IsOffTheAirForNow) {
    tuneLive();
    fetcher.finish(); // the source left: Icecast ended the stream
    for (const int status : {404, 503, 404, 404}) {
        waitForTheTry();
        fetcher.fail(QStringLiteral("127.0.0.1:1 answered %1").arg(status), status);
        EXPECT_EQ(session.playState(), Reconnecting);
    }
    EXPECT_EQ(session.statusText(), "Off the air: trying again in 4 s");
    waitForTheTry();
    streamSounds();
    EXPECT_EQ(session.playState(), Playing);
    EXPECT_EQ(session.statusText(), "Playing");
}

// Only half an hour without steady play ends the tries, whether the stream stays away or
// plays a moment after each try; the user's stop or another tune ends them at once.
TEST_F(PlayerSessionTest, TheTriesEndAfterHalfAnHourOrWithAStopOrAnotherTune) {
    const struct {
        const char* what;
        bool playsBetweenDrops; // each try plays a moment, or never answers
    } cases[] = {{"stays away", false}, {"drops after each short play", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tuneLive();
        const qint64 dropped = now;
        const qsizetype from = log.size();
        fetcher.fail("Connection reset");
        QList<int> pauses;
        while (session.playState() != Stopped && pauses.size() < 200) {
            ASSERT_EQ(session.playState(), Reconnecting);
            pauses << retryInMs();
            waitForTheTry();
            if (c.playsBetweenDrops) {
                streamSounds();
                now += 3000; // a moment of play, short of steady
                fetcher.fail("Connection reset");
            } else {
                fetcher.fail("Connection refused", 503);
            }
        }
        EXPECT_EQ(session.playState(), Stopped);
        EXPECT_GE(now - dropped, 30 * 60 * 1000);
        EXPECT_LT(now - dropped, 31 * 60 * 1000 + pauses.size() * 3000);
        EXPECT_TRUE(session.statusText().startsWith("Lost the stream: "))
            << session.statusText().toStdString();
        EXPECT_EQ(pauses.mid(0, 8), QList<int>({250, 500, 1000, 2000, 4000, 8000, 16000, 30000}));
        EXPECT_FALSE(running("retryTimer"));
        EXPECT_EQ(since(from).count("PlayStateChange 11"), c.playsBetweenDrops ? pauses.size() : 1);
    }

    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "another tune");
        tuneLive();
        fetcher.fail("Connection reset");
        waitForTheTry();
        fetcher.fail("Connection refused");
        ASSERT_TRUE(running("retryTimer"));
        if (stop)
            session.stop();
        else
            session.setURL("http://127.0.0.1:1/other.mp3");
        EXPECT_FALSE(running("retryTimer"));
        EXPECT_EQ(session.playState(), stop ? Stopped : Transitioning);
    }
}

// A live stream that has not played yet keeps its few quick tries.
TEST_F(PlayerSessionTest, AStreamThatNeverPlayedHasFiveQuickTries) {
    session.setURL("http://127.0.0.1:1/live.mp3");
    fetcher.recognise(PayloadKind::Media);
    fetcher.finish(); // ended before a sound
    QList<int> pauses;
    while (session.playState() == Reconnecting && pauses.size() < 20) {
        pauses << retryInMs();
        waitForTheTry();
        fetcher.fail("Connection refused");
    }
    EXPECT_EQ(pauses, QList<int>({250, 500, 1000, 2000, 4000}));
    EXPECT_EQ(session.playState(), Stopped);
    EXPECT_EQ(session.statusText(), "Lost the stream: Connection refused");
}

// A decoder that fails before a live stream has sounded gets a fresh connection after 1, 2,
// 4 and 8 s, then the entry fails as before; after the stream has sounded, the same failure
// is a drop.
TEST_F(PlayerSessionTest, ADecoderErrorBeforeTheFirstSoundGetsFourFreshConnections) {
    const QString noFrames = "Cannot play the stream: No valid frames decoded before end of stream";
    session.setURL("http://127.0.0.1:1/live.opus");
    QList<int> pauses;
    for (int connection = 0; connection < 5; ++connection) {
        fetcher.recognise(PayloadKind::Media);
        emit engine.failed(noFrames);
        if (session.playState() == Stopped)
            break;
        EXPECT_EQ(session.playState(), Transitioning);
        EXPECT_FALSE(engine.open);
        EXPECT_TRUE(fetcher.running().empty()); // the failed connection let go
        pauses << retryInMs();
        EXPECT_EQ(session.statusText(),
                  QStringLiteral("Reconnecting in %1 s: ").arg(retryInMs() / 1000) + noFrames);
        waitForTheTry();
        EXPECT_EQ(fetcher.current().url.toString(), "http://127.0.0.1:1/live.opus");
    }
    EXPECT_EQ(pauses, QList<int>({1000, 2000, 4000, 8000}));
    EXPECT_EQ(session.playState(), Stopped);
    EXPECT_EQ(session.statusText(), noFrames);
    EXPECT_EQ(fetcher.fetches.size(), 5u);

    session.setURL("http://127.0.0.1:1/live.opus");
    fetcher.recognise(PayloadKind::Media);
    emit engine.failed(noFrames);
    waitForTheTry();
    streamSounds(); // the fresh connection plays
    EXPECT_EQ(session.playState(), Playing);
    emit engine.failed(noFrames);
    EXPECT_EQ(session.playState(), Reconnecting);
    EXPECT_EQ(session.statusText(), "Reconnecting: " + noFrames);
    EXPECT_EQ(retryInMs(), 250);

    // The start bound running out is no decoder error: no fresh connection for it.
    session.setURL("http://127.0.0.1:1/silent.mp3");
    fetcher.recognise(PayloadKind::Media);
    fire("startTimer");
    EXPECT_EQ(session.playState(), Stopped);
}

// An entry that names its stream on several servers: a failed first open goes straight to
// the next server; a drop reopens on the next one in turn, round to the first again.
TEST_F(PlayerSessionTest, AnEntrysRefsAreTriedInTurnOnFailureAndOnEachDrop) {
    const QStringList edges = {"http://127.0.0.1:1/live.mp3", "http://127.0.0.2:1/live.mp3"};
    session.setURL("http://127.0.0.1:1/station.asx");
    servePlaylists(
        {{"http://127.0.0.1:1/station.asx", {PayloadKind::Asx, asx({asxEntry("Test Station", edges)})}}});
    ASSERT_EQ(fetcher.current().url.toString(), edges[0]);
    fetcher.fail("Connection refused");
    ASSERT_EQ(fetcher.current().url.toString(), edges[1]); // at once, not as a reconnection
    EXPECT_EQ(log.count("PlayStateChange 11"), 0);
    streamSounds();

    for (const QString& next : {edges[0], edges[1]}) {
        fetcher.fail("Connection reset");
        ASSERT_EQ(session.playState(), Reconnecting);
        fire("retryTimer");
        EXPECT_EQ(fetcher.current().url.toString(), next);
        streamSounds();
        EXPECT_EQ(session.playState(), Playing);
        EXPECT_EQ(info("AUTHOR"), "Test Station"); // still the station's item
    }
    EXPECT_EQ(log.count("CurrentItemChange"), 1);
}

TEST_F(PlayerSessionTest, AStreamThatNeverSoundsFailsAtItsStartBound) {
    session.setURL("http://127.0.0.1:1/silent.mp3");
    fetcher.recognise(PayloadKind::Media);
    fire("startTimer");
    EXPECT_EQ(session.playState(), Stopped);
    EXPECT_EQ(
        session.statusText(),
        QStringLiteral("The stream did not start playing within %1 s").arg(StreamFetcher::kTimeoutMs / 1000));
    EXPECT_TRUE(fetcher.running().empty());
    EXPECT_FALSE(engine.open);
}

// ---------------------------------------------------------------- pause, stop, next, previous

TEST_F(PlayerSessionTest, PausingALiveStreamLetsGoOfItAndPlayReopensIt) {
    tuneLive();
    const qsizetype from = log.size();
    session.pause();
    EXPECT_EQ(session.playState(), Paused);
    EXPECT_EQ(session.statusText(), "Paused");
    EXPECT_TRUE(fetcher.running().empty());
    EXPECT_FALSE(engine.open);

    session.play();
    EXPECT_EQ(fetcher.current().url.toString(), "http://127.0.0.1:1/live.mp3");
    streamSounds();
    EXPECT_EQ(since(from),
              QStringList({"PlayStateChange 2", "StatusChange"}) + kOpening + kBuffering + kSounding);
}

TEST_F(PlayerSessionTest, PausingAFileHoldsItsPlaceAndPlayGoesOnFromIt) {
    session.setURL("http://127.0.0.1:1/song.mp3");
    streamSounds(false);
    const int opens = engine.opens;
    const qsizetype from = log.size();
    session.pause();
    EXPECT_TRUE(engine.paused);
    EXPECT_EQ(fetcher.running().size(), 1u); // the fetch goes on filling the engine's queue
    session.play();
    EXPECT_FALSE(engine.paused);
    EXPECT_EQ(engine.opens, opens);
    EXPECT_EQ(since(from),
              QStringList({"PlayStateChange 2", "StatusChange", "PlayStateChange 3", "StatusChange"}));
}

TEST_F(PlayerSessionTest, NextAndPreviousMoveBetweenEntriesWithinItsEnds) {
    session.setURL("http://127.0.0.1:1/three.asx");
    servePlaylists(threeEntries());
    streamSounds(false);
    const struct {
        void (PlayerSession::*move)();
        QString entry; // the entry current afterwards
        bool moves;
    } steps[] = {
        {&PlayerSession::previous, "First", false}, {&PlayerSession::next, "Second", true},
        {&PlayerSession::next, "Third", true},      {&PlayerSession::next, "Third", false},
        {&PlayerSession::previous, "Second", true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.entry.toStdString());
        const qsizetype from = log.size();
        (session.*s.move)();
        if (s.moves) {
            EXPECT_EQ(since(from), kOpening + QStringList{"CurrentItemChange"});
            EXPECT_EQ(names.last(), s.entry);
            streamSounds(false);
        } else {
            EXPECT_EQ(since(from), QStringList());
        }
        EXPECT_EQ(session.currentMedia()->name(), s.entry);
        EXPECT_EQ(session.playState(), Playing);
    }
}

TEST_F(PlayerSessionTest, StopLetsGoAndPlayStartsTheEntryAgain) {
    session.setURL("http://127.0.0.1:1/three.asx");
    servePlaylists(threeEntries());
    streamSounds(false);
    session.next();
    streamSounds(false);
    const qsizetype from = log.size();
    session.stop();
    EXPECT_EQ(since(from), QStringList({"PlayStateChange 1", "StatusChange"}));
    EXPECT_EQ(session.statusText(), "Stopped");
    EXPECT_FALSE(engine.open);
    EXPECT_TRUE(fetcher.running().empty());
    session.stop(); // stopped already: nothing
    EXPECT_EQ(since(from).size(), 2);
    session.play();
    EXPECT_EQ(fetcher.current().url.toString(), "http://127.0.0.1:1/two.mp3");
}

TEST_F(PlayerSessionTest, NextAndPreviousDoNothingOnASingleStream) {
    tuneLive();
    const qsizetype from = log.size();
    session.next();
    session.previous();
    EXPECT_EQ(since(from), QStringList());
    EXPECT_EQ(session.playState(), Playing);
}

// ---------------------------------------------------------------- playlists

TEST_F(PlayerSessionTest, EntriesPlayInOrderAFailingEntryIsSkippedAndTheLastEndsStopped) {
    session.setURL("http://127.0.0.1:1/walk.asx");
    servePlaylists(
        {{"http://127.0.0.1:1/walk.asx",
          {PayloadKind::Asx,
           asx({asxEntry("Entry A", {"http://127.0.0.1:1/a.mp3"}),
                asxEntry("Entry B", {"http://127.0.0.1:1/missing.mp3", "file:///etc/hostname"}),
                asxEntry("Entry C", {"http://127.0.0.1:1/garbage", "http://127.0.0.1:1/c.mp3"})})}}});
    streamSounds(false);
    emit engine.ended(); // A played to its end
    fetcher.fail("Not found");
    // B's other ref is no web address: skipped without a fetch.
    ASSERT_EQ(fetcher.current().url.toString(), "http://127.0.0.1:1/garbage");
    fetcher.recognise(PayloadKind::Media, false);
    emit engine.failed("Cannot play the stream: no valid frames"); // before any sound: the next ref
    ASSERT_EQ(fetcher.current().url.toString(), "http://127.0.0.1:1/c.mp3");
    streamSounds(false);
    const qsizetype end = log.size();
    emit engine.ended();

    QStringList entries;
    for (qsizetype i = 0; i < log.size(); ++i)
        if (log[i] == "CurrentItemChange")
            entries << names[i];
    EXPECT_EQ(entries, QStringList({"Entry A", "Entry B", "Entry C"}));
    EXPECT_EQ(since(end), QStringList({"PlayStateChange 8", "PlayStateChange 1", "StatusChange"}));
    EXPECT_EQ(session.statusText(), "Finished");
    EXPECT_EQ(fetcher.urls().count("http://127.0.0.1:1/missing.mp3"), 1);

    session.play(); // after the end: from the first entry again
    EXPECT_EQ(names.last(), "Entry A");
    EXPECT_EQ(fetcher.current().url.toString(), "http://127.0.0.1:1/a.mp3");
}

TEST_F(PlayerSessionTest, NestedPlaylistsPlayWithTheOutermostAttributesAndTheirBoundsStop) {
    const QString stream = "http://127.0.0.1:1/live.mp3";
    std::map<QString, std::pair<PayloadKind, QByteArray>> deep;
    for (int i = 1; i <= PlayerSession::kMaxNesting + 2; ++i)
        deep[QStringLiteral("http://127.0.0.1:1/deep%1").arg(i)] = {
            PayloadKind::M3u, QStringLiteral("http://127.0.0.1:1/deep%1\n").arg(i + 1).toUtf8()};
    std::map<QString, std::pair<PayloadKind, QByteArray>> tree; // ten wide, three deep, none repeated
    const auto list = [&tree](const QString& path, int width) {
        QByteArray m3u;
        for (int i = 0; i < width; ++i)
            m3u += (width > 1 ? QStringLiteral("http://127.0.0.1:1%1/%2").arg(path).arg(i)
                              : QStringLiteral("http://127.0.0.1:1/dead"))
                       .toUtf8() +
                   "\n";
        tree["http://127.0.0.1:1" + path] = {PayloadKind::M3u, m3u};
    };
    list("/tree", 10);
    tree["http://127.0.0.1:1/dead"] = {PayloadKind::Unknown, {}};
    for (int i = 0; i < 10; ++i) {
        list(QStringLiteral("/tree/%1").arg(i), 10);
        for (int j = 0; j < 10; ++j)
            list(QStringLiteral("/tree/%1/%2").arg(i).arg(j), 1);
    }
    const QByteArray self = asx({"<entryref href=\"http://127.0.0.1:1/self.asx\"/>"});
    const QByteArray selfRefs = asx({asxEntry("Self", {"http://127.0.0.1:1/self-refs.asx"})});

    const struct {
        const char* what;
        QString url;
        std::map<QString, std::pair<PayloadKind, QByteArray>> playlists;
        QString status; // empty: it plays
    } cases[] = {
        {"ASX, PLS, M3U, then the stream",
         "http://127.0.0.1:1/outer.asx",
         {{"http://127.0.0.1:1/outer.asx",
           {PayloadKind::Asx, asx({asxEntry("Outer", {"http://127.0.0.1:1/middle.pls"},
                                            "<param name=\"ADTYPE\" value=\"none\"/>")})}},
          {"http://127.0.0.1:1/middle.pls",
           {PayloadKind::Pls, "[playlist]\nFile1=http://127.0.0.1:1/inner.m3u\nNumberOfEntries=1\n"}},
          {"http://127.0.0.1:1/inner.m3u", {PayloadKind::M3u, stream.toUtf8() + "\n"}}},
         {}},
        {"nested without end", "http://127.0.0.1:1/deep1", deep,
         QStringLiteral("Playlists nested more than %1 deep at http://127.0.0.1:1/deep%2")
             .arg(PlayerSession::kMaxNesting)
             .arg(PlayerSession::kMaxNesting + 1)},
        {"a playlist of itself",
         "http://127.0.0.1:1/self.asx",
         {{"http://127.0.0.1:1/self.asx", {PayloadKind::Asx, self}}},
         "The playlist at http://127.0.0.1:1/self.asx includes itself"},
        {"an entry whose ref is its own playlist",
         "http://127.0.0.1:1/self-refs.asx",
         {{"http://127.0.0.1:1/self-refs.asx", {PayloadKind::Asx, selfRefs}}},
         "The playlist at http://127.0.0.1:1/self-refs.asx includes itself"},
        {"more playlists than a tune may fetch", "http://127.0.0.1:1/tree", tree,
         QStringLiteral("Gave up after %1 playlists at http://127.0.0.1:1/tree")
             .arg(PlayerSession::kMaxPlaylistFetches)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t fetchesBefore = fetcher.fetches.size();
        session.setURL(c.url);
        servePlaylists(c.playlists);
        if (c.status.isEmpty()) {
            ASSERT_EQ(fetcher.current().url.toString(), stream);
            streamSounds();
            EXPECT_EQ(session.playState(), Playing);
            EXPECT_EQ(info("ADTYPE"), "none");
            continue;
        }
        EXPECT_EQ(session.playState(), Stopped);
        EXPECT_EQ(session.statusText(), c.status);
        QStringList playlists = fetcher.urls().mid(static_cast<qsizetype>(fetchesBefore));
        playlists.removeAll("http://127.0.0.1:1/dead");
        const qsizetype fetched = playlists.size();
        playlists.removeDuplicates();
        EXPECT_EQ(playlists.size(), fetched) << "a playlist fetched twice";
        if (c.url.endsWith("/tree")) {
            EXPECT_EQ(fetched, PlayerSession::kMaxPlaylistFetches + 1);
        }
    }
}

TEST_F(PlayerSessionTest, EveryFailureBeforeSoundEndsStoppedWithAStatus) {
    const struct {
        const char* what;
        QString url;
        std::function<void(ScriptedFetcher&)> answer;
        QString status;
    } cases[] = {
        {"no web address", "file:///etc/hostname", nullptr, "Not a web address: file:///etc/hostname"},
        {"the fetch fails", "http://127.0.0.1:1/missing.mp3", [](ScriptedFetcher& f) { f.fail("Not found"); },
         "Not found"},
        {"a truncated playlist", "http://127.0.0.1:1/truncated.asx",
         [](ScriptedFetcher& f) {
             f.servePlaylist(PayloadKind::Asx, "<asx version=\"3.0\"><entry><ref hre");
         },
         "The playlist at http://127.0.0.1:1/truncated.asx has nothing to play"},
        {"a playlist that declares entities", "http://127.0.0.1:1/entities.asx",
         [](ScriptedFetcher& f) {
             f.servePlaylist(PayloadKind::Asx,
                             "<!DOCTYPE asx [<!ENTITY a \"b\">]><asx version=\"3.0\"></asx>");
         },
         "The playlist at http://127.0.0.1:1/entities.asx is broken"},
        {"an empty playlist", "http://127.0.0.1:1/empty.pls",
         [](ScriptedFetcher& f) { f.servePlaylist(PayloadKind::Pls, "[playlist]\nNumberOfEntries=1\n"); },
         "The playlist at http://127.0.0.1:1/empty.pls has nothing to play"},
        {"its only entry fails", "http://127.0.0.1:1/dead-entry.asx",
         [](ScriptedFetcher& f) {
             f.servePlaylist(PayloadKind::Asx, asx({asxEntry("Dead", {"http://127.0.0.1:1/no-such-mount"})}));
             f.fail("Not found");
         },
         "Not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype from = log.size();
        session.setURL(c.url);
        if (c.answer)
            c.answer(fetcher);
        EXPECT_EQ(session.playState(), Stopped);
        EXPECT_EQ(session.statusText(), c.status);
        EXPECT_EQ(since(from).mid(since(from).size() - 3),
                  QStringList({"PlayStateChange 1", "StatusChange", "Failure"}));
        EXPECT_TRUE(fetcher.running().empty());
    }
}

// ---------------------------------------------------------------- delivery, one way and in order

// A handler that moves the player (GetInfo skipping an advert) runs to its end first; the
// rest of the batch it interrupted tells of the advert and is dropped; then the move's own
// events follow.
TEST_F(PlayerSessionTest, AHandlerThatMovesThePlayerMidBatchFinishesBeforeTheMovesEvents) {
    session.setURL("http://127.0.0.1:1/skip.asx");
    servePlaylists({{"http://127.0.0.1:1/skip.asx",
                     {PayloadKind::Asx, asx({asxEntry("Ad", {"http://127.0.0.1:1/ad.mp3"},
                                                      "<param name=\"ADTYPE\" value=\"audio\"/>"),
                                             asxEntry("Song", {"http://127.0.0.1:1/live.mp3"},
                                                      "<param name=\"ADTYPE\" value=\"none\"/>")})}}});
    handler = [this](const PlayerEvent& event) {
        if (event.kind == PlayerEvent::CurrentMediaItemAvailable && info("ADTYPE") != "none") {
            session.next();
            log << "handler done";
        }
    };
    fetcher.recognise(PayloadKind::Media, false);
    const qsizetype from = log.size();
    emit engine.started({});
    EXPECT_EQ(since(from),
              QStringList({"Buffering 0", "MediaChange", "CurrentMediaItemAvailable", "handler done"}) +
                  kOpening + QStringList{"CurrentItemChange"});
    EXPECT_EQ(names.last(), "Song");
    streamSounds();
    EXPECT_EQ(session.playState(), Playing);
    EXPECT_EQ(log.count("PlayStateChange 3"), 1); // the advert never reached "playing"
}

// A handler that lets the event loop run, so that a later notice is handled meanwhile: its
// events wait until the handler and the rest of the earlier batch are done.
TEST_F(PlayerSessionTest, EventsOfAStepTakenInsideAHandlerFollowTheRestOfTheBatch) {
    session.setURL("http://127.0.0.1:1/live.mp3");
    bool once = true;
    handler = [&](const PlayerEvent& event) {
        if (event.kind == PlayerEvent::PlayStateChange &&
            event.value == playStateCode(PlayState::Buffering) && once) {
            once = false;
            emit engine.started({}); // the first sound, handled while this handler runs
            log << "handler done";
        }
    };
    const qsizetype from = log.size();
    fetcher.recognise(PayloadKind::Media);
    EXPECT_EQ(since(from), QStringList({"CurrentItemChange", "PlayStateChange 6", "handler done",
                                        "Buffering 1", "NewStream", "StatusChange"}) +
                               kSounding);
}

// Events queued behind a handler are dropped when the handler moves the player before
// their turn: a batch and a later step's events alike.
TEST_F(PlayerSessionTest, QueuedEventsFromBeforeAMoveAreDroppedAsStale) {
    session.setURL("http://127.0.0.1:1/live.mp3");
    handler = [&](const PlayerEvent& event) {
        if (event.kind == PlayerEvent::Buffering && event.value == 1) {
            emit engine.started({}); // queued behind this handler
            session.pause();         // moves the player: what was queued is stale
        }
    };
    const qsizetype from = log.size();
    fetcher.recognise(PayloadKind::Media);
    EXPECT_EQ(since(from), QStringList({"CurrentItemChange", "PlayStateChange 6", "Buffering 1",
                                        "PlayStateChange 2", "StatusChange"}));
    EXPECT_EQ(session.playState(), Paused);
}

} // namespace
