// The media player against real parts: a real Icecast on 127.0.0.1 fed by live sources,
// playlists from its webroot, a loopback HTTP server for the failures, and real GStreamer
// decoding into a test output (TUNIVOX_AUDIO_SINK) whose audio frames are counted.
#include "IcecastFixture.h"
#include "PlayerTestApp.h"
#include "TestAudio.h"
#include "TinyHttpServer.h"
#include "platform/TrapError.h"
#include "player/AudioEngine.h"
#include "player/MPlayer.h"
#include "player/TransportBar.h"
#include "player/core/PlayerSession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tunivox;
using enum tunivox::PlayState;
using namespace tunivox::test;

namespace {

// Registered while statics are initialised, so before the tests run. GoogleTest takes ownership of
// the environment, which is why nothing here deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PlayerTestApp);

// The condition never holds, so the whole time is spent. The argument sets it apart from the
// pause() of unistd.h, which takes none and waits for a signal.
void pause(int ms) {
    waitUntil([] { return false; }, ms);
}

// Test audio is made once with ffmpeg and kept in the build folder.
QByteArray cachedAudio(const QString& key, const std::function<QByteArray()>& make) {
    // The key alone names the file. Changing how a piece of audio is made without changing its key
    // goes on returning the old bytes until the cached file is deleted.
    const QString folder = QStringLiteral(TUNIVOX_BINARY_DIR "/tests/player/audio-cache");
    QDir().mkpath(folder);
    QFile cached(folder + u'/' + key);
    if (cached.open(QIODevice::ReadOnly))
        return cached.readAll();
    const QByteArray bytes = make();
    // QSaveFile writes to a temporary file and renames it on commit, so another test process
    // sharing the folder finds either no file or a whole one.
    QSaveFile out(cached.fileName());
    // Empty bytes are not cached: a failed encoding is tried again on the next run instead of
    // being remembered. When the cache can't be written, the caller still gets the bytes.
    if (!bytes.isEmpty() && out.open(QIODevice::WriteOnly)) {
        out.write(bytes);
        out.commit();
    }
    return bytes;
}

QByteArray liveMp3() {
    // The 4 seconds are repeated by the callers that hand this audio to addSource; change both
    // together.
    return cachedAudio("live.mp3", [] { return TestAudio::make("mp3", 4, 440); });
}
QByteArray liveAac() {
    return cachedAudio("live.aac", [] { return TestAudio::make("aac", 4, 550); });
}
// Two songs, one Ogg chain each, with their own comments.
QByteArray chainedOgg(const QString& format) {
    return cachedAudio("chain." + format, [format] {
        // An Ogg chain is simply one complete stream after another, so joining the bytes is
        // enough; 2 s and 2 s give the 4 s told to addSource. ADTYPE is only on the first song and
        // ALBUM only on the second, which lets a test see whether comments leak from one song to
        // the next.
        return TestAudio::make(format, 2, 330,
                               {{"TITLE", "Song One"}, {"ARTIST", "Band One"}, {"ADTYPE", "none"}}) +
               TestAudio::make(format, 2, 660,
                               {{"TITLE", "Song Two"}, {"ARTIST", "Band Two"}, {"ALBUM", "Second"}});
    });
}
QByteArray trackMp3(const QString& title, double seconds) {
    // Title and length are both in the key, as in "track-Track A-1.5.mp3", so tests that use the
    // same title at different lengths do not share a file.
    return cachedAudio(QStringLiteral("track-%1-%2.mp3").arg(title).arg(seconds), [title, seconds] {
        return TestAudio::make("mp3", seconds, 500, {{"title", title}, {"artist", "Track Artist"}});
    });
}

// Every event of a player, in order, as "Name argument".
class EventLog {
public:
    // m_context is the receiver of each connection, so they end with the log and no lambda runs on
    // a dead one. The tests declare the log after its player, so it goes first and does not record
    // the player's destruction.
    explicit EventLog(MPlayer& player) {
        // The state number is part of the kind, so count() and find() can ask for one state, such
        // as "PlayStateChange 3", by exact match.
        QObject::connect(&player, &MPlayer::PlayStateChange, &m_context,
                         [this](int s) { add(QStringLiteral("PlayStateChange %1").arg(s)); });
        QObject::connect(&player, &MPlayer::StatusChange, &m_context,
                         [this] { add(QStringLiteral("StatusChange")); });
        QObject::connect(&player, &MPlayer::NewStream, &m_context,
                         [this] { add(QStringLiteral("NewStream")); });
        QObject::connect(&player, &MPlayer::Buffering, &m_context,
                         [this](bool on) { add(QStringLiteral("Buffering %1").arg(on ? 1 : 0)); });
        QObject::connect(&player, &MPlayer::MediaChange, &m_context,
                         [this](const QString& n) { add(QStringLiteral("MediaChange"), n); });
        QObject::connect(&player, &MPlayer::CurrentMediaItemAvailable, &m_context,
                         [this](const QString& n) { add(QStringLiteral("CurrentMediaItemAvailable"), n); });
        QObject::connect(&player, &MPlayer::CurrentItemChange, &m_context,
                         [this](const QString& n) { add(QStringLiteral("CurrentItemChange"), n); });
    }
    // Kinds and names run in parallel: index i in both lists is the same event. Events without an
    // argument have an empty name.
    const QStringList& kinds() const { return m_kinds; }
    const QStringList& names() const { return m_names; }
    int count(const QString& kind) const { return static_cast<int>(m_kinds.count(kind)); }
    // The index of the first `kind` event named `name` at or after `from`; -1 if none.
    int find(const QString& kind, const QString& name = {}, int from = 0) const {
        // A null `name`, the default, matches whatever the event is called. An empty but non-null
        // one would match only events with an empty name. `from` must not be negative, since it is
        // used as an index.
        for (int i = from; i < m_kinds.size(); ++i)
            if (m_kinds[i] == kind && (name.isNull() || m_names[i] == name))
                return i;
        return -1;
    }
    QString dump() const { return m_kinds.join(QStringLiteral(", ")); }

private:
    void add(const QString& kind, const QString& name = QString()) {
        m_kinds << kind;
        m_names << name;
    }
    QObject m_context;
    QStringList m_kinds;
    QStringList m_names;
};

// The engine is found as a QObject child of the player. The result is null if there is none, and
// the callers use it unchecked.
AudioEngine* engineOf(MPlayer& player) {
    return player.findChild<AudioEngine*>();
}

// Before a first item exists currentMedia() throws, which would end a test that is only polling.
// Here that case reads as an empty string, the same as an attribute the item does not have.
QString info(MPlayer& player, const QString& attribute) {
    try {
        return player.currentMedia()->getItemInfo(attribute);
    } catch (const TrapError&) {
        return {};
    }
}

::testing::AssertionResult waitForState(MPlayer& player, PlayState state, int timeoutMs = 10000) {
    // Only the state at the moment of looking counts. A test that cares about states passed on the
    // way, or about their order, should look in an EventLog instead.
    if (waitUntil([&] { return player.playState() == state; }, timeoutMs))
        return ::testing::AssertionSuccess();
    // The state is read again for the message, so it tells where the player stood after the wait
    // ran out, along with its status text.
    return ::testing::AssertionFailure()
           << "state " << playStateCode(player.playState()) << " instead of " << playStateCode(state)
           << " (\"" << player.statusText().toStdString() << "\")";
}

// Real audio reaches the output: at least `frames` more decoded frames than now.
bool waitForFrames(MPlayer& player, qint64 frames, int timeoutMs = 10000) {
    AudioEngine* engine = engineOf(player);
    // The count is compared with its value on entry, so frames from earlier playing do not satisfy
    // the wait.
    const qint64 start = engine->framesPlayed();
    return waitUntil([&] { return engine->framesPlayed() >= start + frames; }, timeoutMs);
}

// Entries go in as ready-made XML, built by asxEntry; nothing is escaped here.
QByteArray asx(const QStringList& entries) {
    return "<asx version=\"3.0\">\n<title>Test list</title>\n" + entries.join("\n").toUtf8() + "\n</asx>\n";
}
QString asxEntry(const QString& title, const QStringList& refs, const QString& params = {}) {
    // Title and params are inserted as they are, so they must already be valid XML. Only the URLs
    // below are escaped, because an '&' in a query would otherwise break the document.
    QString entry = QStringLiteral("<entry><title>%1</title><author>Test Station</author>").arg(title);
    for (const QString& ref : refs)
        entry += QStringLiteral("<ref href=\"%1\"/>").arg(ref.toHtmlEscaped());
    return entry + params + QStringLiteral("</entry>");
}

// GoogleTest builds a new fixture for each test, so every test has its own relay and sources.
// `sources` is declared after `server` and therefore destroyed before it, as the sources were
// built with a reference to it.
class PlayerTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can take a running
    // relay for granted.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.lastError().toStdString(); }

    IcecastSource& addSource(const QString& mount, const QByteArray& type, const QByteArray& data,
                             double seconds, const QString& name = {}) {
        // Held by pointer, so the returned reference stays good while the vector grows. It dangles
        // once a test calls sources.clear().
        sources.push_back(std::make_unique<IcecastSource>(server, mount, type, data, seconds, name));
        EXPECT_TRUE(sources.back()->start()) << "source for " << mount.toStdString();
        return *sources.back();
    }
    IcecastSource& addMp3Mount(const QString& title = QStringLiteral("Kelvora Band - First Light")) {
        IcecastSource& source = addSource("/live.mp3", "audio/mpeg", liveMp3(), 4, "Test MP3");
        if (!title.isEmpty()) {
            // The title is set after the source has started, because the relay can only update a
            // mount that exists. An empty title leaves the mount without one.
            EXPECT_TRUE(server.updateMetadata("/live.mp3", title));
        }
        return source;
    }

    IcecastServer server;
    std::vector<std::unique_ptr<IcecastSource>> sources;
};

// ---------------------------------------------------------------- formats and attributes

TEST_F(PlayerTest, EachFormatPlaysAndItsAttributesArrive) {
    // Mounts and files are all in place before the first player tunes, so each case below starts
    // from the same relay.
    addMp3Mount();
    addSource("/live.aac", "audio/aac", liveAac(), 4, "Test AAC");
    ASSERT_TRUE(server.updateMetadata("/live.aac", "AAC Artist - AAC Song"));
    addSource("/chain.ogg", "application/ogg", chainedOgg("ogg"), 4);
    addSource("/chain.opus", "audio/ogg", chainedOgg("opus"), 4);
    ASSERT_TRUE(TestAudio::makeHls(server.webroot() + "/hls", 6));
    ASSERT_TRUE(server.putFile("song.mp3", trackMp3("Tagged Song", 3)));
    const QString live = server.url("/live.mp3");
    // The entry is called "Entry Title" but the table expects "First Light": the title sent by the
    // stream must win over the playlist's, while ADTYPE, ALBUMID and AUTHOR, which the stream does
    // not send, must survive.
    server.putFile("station.asx", asx({asxEntry("Entry Title", {live},
                                                "<param name=\"ADTYPE\" value=\"none\"/>"
                                                "<param name=\"ALBUMID\" value=\"42\"/>")}));
    server.putFile("station-octet", asx({asxEntry("Octet Entry", {live})})); // served as octet-stream
    server.putFile("station.pls", "[playlist]\nFile1=" + live.toUtf8() +
                                      "\nTitle1=PLS Title\nLength1=-1\n"
                                      "NumberOfEntries=1\nVersion=2\n");
    server.putFile("station.m3u", "#EXTM3U\n#EXTINF:-1,M3U Title\n" + live.toUtf8() + "\n");
    server.putFile("station.xspf",
                   "<?xml version=\"1.0\"?><playlist version=\"1\" xmlns=\"http://xspf.org/ns/0/\">"
                   "<trackList><track><location>" +
                       live.toUtf8() +
                       "</location><title>XSPF Title</title><creator>XSPF Creator</creator>"
                       "</track></trackList></playlist>");
    server.putFile("station.ref", "[Reference]\r\nRef1=" + live.toUtf8() + "\r\n");

    struct Case {
        const char* what;
        QString path;
        // Values are compared by prefix. The Ogg cases expect just "Band ", because either "Band
        // One" or "Band Two" may be on the air when the player joins.
        QList<QPair<QString, QString>> expected; // attribute, value (empty: only that it plays)
    };
    const QList<QPair<QString, QString>> icy = {{"TITLE", "First Light"},
                                                {"Artist", "Kelvora Band"},
                                                {"StreamTitle", "Kelvora Band - First Light"},
                                                {"icy-name", "Test MP3"}};
    const std::vector<Case> cases = {
        {"live MP3 with ICY metadata", "/live.mp3", icy},
        {"live AAC with ICY metadata", "/live.aac", {{"TITLE", "AAC Song"}, {"Artist", "AAC Artist"}}},
        {"chained Ogg Vorbis", "/chain.ogg", {{"Artist", "Band "}}},
        {"chained Ogg Opus", "/chain.opus", {{"Artist", "Band "}}},
        {"HLS handed to the engine", "/hls/index.m3u8", {}},
        {"MP3 file with ID3 tags", "/song.mp3", {{"TITLE", "Tagged Song"}, {"Artist", "Track Artist"}}},
        {"ASX with params",
         "/station.asx",
         {{"ADTYPE", "none"}, {"ALBUMID", "42"}, {"AUTHOR", "Test Station"}, {"TITLE", "First Light"}}},
        {"ASX served as octet-stream", "/station-octet", {{"TITLE", "First Light"}}},
        {"PLS", "/station.pls", {{"TITLE", "First Light"}}},
        {"M3U", "/station.m3u", {{"TITLE", "First Light"}}},
        {"XSPF", "/station.xspf", {{"TITLE", "First Light"}, {"Artist", "Kelvora Band"}}},
        {"[Reference]", "/station.ref", {{"TITLE", "First Light"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new player for each case, so no attribute can be left over from the case before.
        MPlayer player;
        player.setURL(server.url(c.path));
        ASSERT_TRUE(waitForState(player, Playing))
            << "state " << playStateCode(player.playState()) << ": " << player.statusText().toStdString();
        // The playing state alone is not proof of sound; the frame count shows that decoded audio
        // went through.
        EXPECT_TRUE(waitForFrames(player, 4000)) << "no decoded audio reached the output";
        // Attributes may come after the playing state, so each is waited for rather than read
        // once.
        for (const auto& [name, value] : c.expected) {
            // Captured by name: clang before 16 does not capture structured bindings.
            EXPECT_TRUE(waitUntil(
                [&, &name = name, &value = value] { return info(player, name).startsWith(value); }, 8000))
                << name.toStdString() << " is \"" << info(player, name).toStdString() << "\", expected \""
                << value.toStdString() << "\"";
        }
    }
}

// ---------------------------------------------------------------- events

TEST_F(PlayerTest, ATuneRaisesItsEventsInOrder) {
    addMp3Mount();
    // The entry title differs from the stream's, which lets the checks below tell the playlist's
    // name from the live title.
    server.putFile("tune.asx", asx({asxEntry("Station Seventeen", {server.url("/live.mp3")},
                                             "<param name=\"ADTYPE\" value=\"none\"/>")}));
    MPlayer player;
    EventLog log(player);
    player.setURL(server.url("/tune.asx"));
    ASSERT_TRUE(waitForState(player, Playing)) << player.statusText().toStdString();

    // States 9, 6 and 3 appear in this order: 9 before the entry is announced, 6 while it buffers,
    // 3 once it plays. The item is announced (MediaChange, CurrentMediaItemAvailable) before state
    // 3, and a handler can rely on that to skip an entry before it is reported as playing.
    const QStringList expected = {"PlayStateChange 9", "StatusChange",
                                  "CurrentItemChange", "PlayStateChange 6",
                                  "Buffering 1",       "NewStream",
                                  "StatusChange",      "Buffering 0",
                                  "MediaChange",       "CurrentMediaItemAvailable",
                                  "PlayStateChange 3", "StatusChange"};
    // More events may follow when the live title arrives, so at least twelve are required and only
    // the first twelve compared. The check is fatal because index 2 is read below.
    ASSERT_GE(log.kinds().size(), expected.size()) << log.dump().toStdString();
    EXPECT_EQ(log.kinds().mid(0, expected.size()), expected) << log.dump().toStdString();
    EXPECT_EQ(log.names()[2], "Station Seventeen");
    EXPECT_EQ(player.statusText(), "Playing");

    // The entry's attributes stay while the stream's are laid over them.
    ASSERT_TRUE(waitUntil([&] { return info(player, "TITLE") == "First Light"; }, 8000));
    EXPECT_EQ(info(player, "ADTYPE"), "none");
    EXPECT_EQ(info(player, "AUTHOR"), "Test Station");
    EXPECT_EQ(info(player, "icy-name"), "Test MP3");
}

TEST_F(PlayerTest, AnIcyTitleChangeMakesANewItem) {
    addMp3Mount("First Band - First Song");
    MPlayer player;
    EventLog log(player);
    player.setURL(server.url("/live.mp3"));
    ASSERT_TRUE(waitUntil([&] { return info(player, "TITLE") == "First Song"; }, 10000));
    // The held pointer keeps the item alive after the player has moved on to the next one.
    const std::shared_ptr<const MediaItem> before = player.currentMedia();

    ASSERT_TRUE(server.updateMetadata("/live.mp3", "Second Band - Second Song"));
    // The new title plays after the audio sent before it (Icecast's burst): bounded wait.
    ASSERT_TRUE(waitUntil([&] { return log.find("CurrentMediaItemAvailable", "Second Song") >= 0; }, 15000))
        << log.dump().toStdString();
    // The event just before the announcement must be its MediaChange, with the same name: the two
    // come as a pair with nothing between them.
    const int available = log.find("CurrentMediaItemAvailable", "Second Song");
    EXPECT_EQ(log.kinds()[available - 1], "MediaChange");
    EXPECT_EQ(log.names()[available - 1], "Second Song");
    EXPECT_EQ(info(player, "Artist"), "Second Band");
    EXPECT_EQ(info(player, "StreamTitle"), "Second Band - Second Song");
    // The item held from before is a snapshot: it still tells the old title.
    EXPECT_EQ(before->getItemInfo("TITLE"), "First Song");
}

// A title changing about fifty times a second: each one becomes the current item, but they
// are announced (MediaChange, then CurrentMediaItemAvailable) only a few times a second, and
// the latest title is always announced last.
TEST_F(PlayerTest, AFastChangingTitleIsAnnouncedAFewTimesASecondEndingWithTheLatest) {
    const QByteArray audio = liveMp3(); // 4 s
    const int titles = 150;
    // Taking 60000 bytes of audio as an example, 45000 / 150 gives an interval of 300. The loop
    // then makes 200 intervals: 150 that each bring a new title, and 50 that end in an empty
    // block.
    const qsizetype metaInt = audio.size() * 3 / 4 / titles; // the changes fill the first 3 s
    QByteArray body;
    int title = 0;
    qsizetype pos = 0;
    for (; pos + metaInt <= audio.size(); pos += metaInt) {
        body += audio.mid(pos, metaInt);
        if (title == titles) {
            body += '\0'; // no change: the last title stays
            continue;
        }
        QByteArray block = "StreamTitle='Song " + QByteArray::number(++title) + "';";
        // A block's length is sent in units of 16 bytes, so it is filled up with NULs.
        // "StreamTitle='Song 1';" has 21 characters: 16 - 5 = 11 NULs make 32, sent as length byte
        // 2. The outer % 16 adds nothing to a block that already fits, where 16 - 0 would add a
        // needless 16.
        block.append(QByteArray((16 - block.size() % 16) % 16, '\0'));
        body += static_cast<char>(block.size() / 16) + block;
    }
    // What is left is shorter than an interval, so no length byte is due after it.
    body += audio.mid(pos);
    TinyHttpServer http;
    TinyHttpServer::Response fast;
    fast.contentType = "audio/mpeg";
    // The interval has to be the one the body was built with; with another, the player would take
    // audio bytes for lengths.
    fast.headers = "icy-metaint: " + QByteArray::number(metaInt) + "\r\n";
    fast.body = body;
    // Without a length the response reads as a live stream and not as a file with a known end.
    fast.omitLength = true;
    fast.closeAfterMs = 60000; // the stream stays open on the last title
    http.route("/fast.mp3", fast);

    MPlayer player;
    EventLog log(player);
    player.setURL(http.url("/fast.mp3"));
    const QString last = QStringLiteral("Song %1").arg(titles);
    ASSERT_TRUE(waitUntil([&] { return log.find("CurrentMediaItemAvailable", last) >= 0; }, 30000))
        << log.dump().toStdString();
    EXPECT_EQ(info(player, "TITLE"), last);
    const int announced = log.count("CurrentMediaItemAvailable");
    // 150 / 4 is 37, so 36 announcements at most: one for each title would be 150.
    EXPECT_LT(announced, titles / 4) << log.dump().toStdString();
    // Every announcement is whole: a MediaChange for the same item right before it.
    for (int i = 0; i < log.kinds().size(); ++i)
        if (log.kinds()[i] == "CurrentMediaItemAvailable") {
            // Guards the index i - 1 below.
            ASSERT_GT(i, 0);
            EXPECT_EQ(log.kinds()[i - 1], "MediaChange");
            EXPECT_EQ(log.names()[i - 1], log.names()[i]);
        }
}

TEST_F(PlayerTest, ANewOggChainMakesANewItemWithoutStopping) {
    addSource("/chain.ogg", "application/ogg", chainedOgg("ogg"), 4);
    MPlayer player;
    EventLog log(player);
    player.setURL(server.url("/chain.ogg"));
    ASSERT_TRUE(waitForState(player, Playing));
    // Searches for later songs start here, because the first song is announced before state 3 and
    // would otherwise be found again.
    const int playingAt = log.find("PlayStateChange 3");
    const QString first = info(player, "TITLE");
    ASSERT_TRUE(first == "Song One" || first == "Song Two") << first.toStdString();
    // The player may join during either song, so the expected order is worked out from what it
    // heard first.
    const QString second = first == "Song One" ? "Song Two" : "Song One";

    // Each song boundary: MediaChange then CurrentMediaItemAvailable with the new title.
    ASSERT_TRUE(
        waitUntil([&] { return log.find("CurrentMediaItemAvailable", second, playingAt) >= 0; }, 10000))
        << log.dump().toStdString();
    const int available = log.find("CurrentMediaItemAvailable", second, playingAt);
    EXPECT_EQ(log.kinds()[available - 1], "MediaChange");
    EXPECT_EQ(info(player, "Artist"), second == "Song One" ? "Band One" : "Band Two");
    // Waiting until the first song comes round again takes the player over two boundaries: into
    // the second song, and back from it.
    ASSERT_TRUE(
        waitUntil([&] { return log.find("CurrentMediaItemAvailable", first, available) >= 0; }, 10000));
    // Across the boundaries the stream never left the playing state.
    for (int i = playingAt + 1; i < log.kinds().size(); ++i)
        EXPECT_FALSE(log.kinds()[i].startsWith("PlayStateChange")) << log.dump().toStdString();
    // Every comment arrives under its own key, and the previous song's own comments do not
    // stick to the next song.
    EXPECT_EQ(info(player, "ADTYPE") == "none", first == "Song One");
    EXPECT_EQ(info(player, "ALBUM") == "Second", first == "Song Two");
}

// ---------------------------------------------------------------- playlists

TEST_F(PlayerTest, EntriesPlayInOrderAndAFailingEntryIsSkipped) {
    TinyHttpServer http;
    http.serve("/garbage", "audio/mpeg", QByteArray(30000, '\x5a'));
    server.putFile("a.mp3", trackMp3("Track A", 1.5));
    server.putFile("c.mp3", trackMp3("Track C", 1.5));
    // A port nobody listens on, so the connection is refused at once and not after a timeout.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/gone").arg(freeLoopbackPort());
    // The refs of one entry are alternatives, tried in order. Both of B's fail (a 404 and a
    // refused connection), so B is passed over. C's first ref answers with bytes that are not
    // audio, and its second one plays.
    server.putFile("walk.asx", asx({asxEntry("Entry A", {server.url("/a.mp3")}),
                                    asxEntry("Entry B", {server.url("/missing.mp3"), refused}),
                                    asxEntry("Entry C", {http.url("/garbage"), server.url("/c.mp3")})}));
    MPlayer player;
    EventLog log(player);
    player.setURL(server.url("/walk.asx"));
    ASSERT_TRUE(waitUntil([&] { return log.count("PlayStateChange 1") > 0; }, 20000))
        << log.dump().toStdString();

    QStringList current;
    for (int i = 0; i < log.kinds().size(); ++i)
        if (log.kinds()[i] == "CurrentItemChange")
            current << log.names()[i];
    // B is announced as the current entry although none of its refs play; skipping happens after
    // the announcement.
    EXPECT_EQ(current, QStringList({"Entry A", "Entry B", "Entry C"}));
    // A and C sounded, with their own tags over the entry's.
    EXPECT_GE(log.find("CurrentMediaItemAvailable", "Track A"), 0) << log.dump().toStdString();
    EXPECT_GE(log.find("CurrentMediaItemAvailable", "Track C"), 0) << log.dump().toStdString();
    // The last one ending: media ended, then stopped.
    const int ended = log.find("PlayStateChange 8");
    ASSERT_GE(ended, 0) << log.dump().toStdString();
    // State 8 must be followed directly by state 1, with no other event between them.
    EXPECT_EQ(log.kinds()[ended + 1], "PlayStateChange 1");
    EXPECT_EQ(player.playState(), Stopped);
}

TEST_F(PlayerTest, NextAndPreviousMoveBetweenEntries) {
    // Tracks of 20 s outlast the moves, so a change of entry comes from the controls and not from
    // a track ending.
    for (const char* name : {"One", "Two", "Three"})
        server.putFile(QStringLiteral("%1.mp3").arg(name), trackMp3(name, 20));
    server.putFile("three.asx", asx({asxEntry("First", {server.url("/One.mp3")}),
                                     asxEntry("Second", {server.url("/Two.mp3")}),
                                     asxEntry("Third", {server.url("/Three.mp3")})}));
    MPlayer player;
    EventLog log(player);
    player.setURL(server.url("/three.asx"));
    ASSERT_TRUE(waitUntil([&] { return info(player, "TITLE") == "One"; }, 10000));

    const auto moveAndWait = [&](void (PlayerControls::*move)(), const QString& title) {
        (player.controls().*move)();
        // The state by itself is not enough: just after a move it may still be the old entry's.
        // The title shows that the new entry has arrived.
        return waitUntil([&] { return player.playState() == Playing && info(player, "TITLE") == title; },
                         10000);
    };
    EXPECT_TRUE(moveAndWait(&PlayerControls::next, "Two"));
    EXPECT_TRUE(moveAndWait(&PlayerControls::next, "Three"));
    // The number of announced entries is taken before the extra next(), so even a repeated
    // announcement of the last entry would be noticed.
    const int items = log.count("CurrentItemChange");
    player.controls().next(); // past the last entry: nothing happens
    pause(300);
    EXPECT_EQ(log.count("CurrentItemChange"), items);
    EXPECT_EQ(player.playState(), Playing);
    EXPECT_TRUE(moveAndWait(&PlayerControls::previous, "Two"));
    EXPECT_TRUE(moveAndWait(&PlayerControls::previous, "One"));
}

TEST_F(PlayerTest, AHandlerThatSkipsAnAdvertMovesThePlayerOnCleanly) {
    addMp3Mount();
    // A 20 s advert cannot run out during the wait, so only the handler can bring the song on.
    server.putFile("ad.mp3", trackMp3("Advert", 20));
    server.putFile(
        "skip.asx",
        asx({asxEntry("Ad", {server.url("/ad.mp3")}, "<param name=\"ADTYPE\" value=\"audio\"/>"),
             asxEntry("Song", {server.url("/live.mp3")}, "<param name=\"ADTYPE\" value=\"none\"/>")}));
    MPlayer player;
    EventLog log(player);
    // As the program does: an item that is an advert is skipped from inside the event.
    QObject::connect(&player, &MPlayer::CurrentMediaItemAvailable, &player, [&player] {
        // next() is called while the player is still emitting the event, so the player has to cope
        // with its entry changing under it. The log was connected first and records each event
        // before this handler acts. An item without an ADTYPE would be skipped too, as its empty
        // value is not "none".
        if (player.currentMedia()->getItemInfo("ADTYPE") != "none")
            player.controls().next();
    });
    player.setURL(server.url("/skip.asx"));
    ASSERT_TRUE(
        waitUntil([&] { return player.playState() == Playing && info(player, "ADTYPE") == "none"; }, 10000))
        << log.dump().toStdString();
    // The skip cut the advert's announcement short: the advert never reached "playing", and
    // the song went through buffering like any other entry.
    const int song = log.find("CurrentItemChange", "Song");
    ASSERT_GT(song, 0);
    // The first state 3 in the whole log lies after the song's entry, so the advert was not
    // reported as playing before it was skipped.
    EXPECT_GT(log.find("PlayStateChange 3"), song) << log.dump().toStdString();
    QStringList statesAfter;
    for (int i = song; i < log.kinds().size(); ++i)
        if (log.kinds()[i].startsWith("PlayStateChange"))
            statesAfter << log.kinds()[i];
    // Exactly one buffering and one playing state: a second 3 would mean that the advert's cut-off
    // start was still carried out afterwards.
    EXPECT_EQ(statesAfter, QStringList({"PlayStateChange 6", "PlayStateChange 3"}))
        << log.dump().toStdString();
    pause(300);
    EXPECT_EQ(player.playState(), Playing);
}

TEST_F(PlayerTest, NextAndPreviousDoNothingOnASingleLiveStream) {
    addMp3Mount();
    MPlayer player;
    EventLog log(player);
    player.setURL(server.url("/live.mp3"));
    ASSERT_TRUE(waitForState(player, Playing));
    // Only events after this point are judged. Title announcements are allowed among them, since
    // the live title may arrive late; anything else would mean that next() or previous() had
    // touched the stream.
    const int events = log.kinds().size();
    player.controls().next();
    player.controls().previous();
    pause(300);
    EXPECT_EQ(player.playState(), Playing);
    for (int i = events; i < log.kinds().size(); ++i)
        EXPECT_TRUE(log.kinds()[i] == "MediaChange" || log.kinds()[i] == "CurrentMediaItemAvailable")
            << log.dump().toStdString();
}

TEST_F(PlayerTest, NestedPlaylistsPlayAndEndlessNestingStops) {
    addMp3Mount();
    // Three kinds of playlist lie inside one another: outer.asx leads to middle.pls, that to
    // inner.m3u, and that to the live mount.
    server.putFile("inner.m3u", server.url("/live.mp3").toUtf8() + "\n");
    server.putFile("middle.pls",
                   "[playlist]\nFile1=" + server.url("/inner.m3u").toUtf8() + "\nNumberOfEntries=1\n");
    server.putFile("outer.asx", asx({asxEntry("Outer", {server.url("/middle.pls")},
                                              "<param name=\"ADTYPE\" value=\"none\"/>")}));
    TinyHttpServer http; // /deep1 -> /deep2 -> ...: each a playlist of the next, without end
    // The chain goes two playlists beyond kMaxNesting, so the limit is met before the chain runs
    // into a path that is not served.
    for (int i = 1; i <= PlayerSession::kMaxNesting + 2; ++i)
        http.serve(QStringLiteral("/deep%1").arg(i), "audio/x-mpegurl",
                   http.url(QStringLiteral("/deep%1").arg(i + 1)).toUtf8() + "\n");

    MPlayer nested;
    nested.setURL(server.url("/outer.asx"));
    ASSERT_TRUE(waitForState(nested, Playing)) << nested.statusText().toStdString();
    EXPECT_EQ(info(nested, "ADTYPE"), "none"); // the outermost entry's attributes reach the stream

    MPlayer endless;
    endless.setURL(http.url("/deep1"));
    ASSERT_TRUE(waitForState(endless, Stopped));
    EXPECT_TRUE(endless.statusText().contains("nested")) << endless.statusText().toStdString();
}

TEST_F(PlayerTest, APlaylistIsExpandedOnceAndAllItsPlaylistsWithinABound) {
    TinyHttpServer http;
    const QByteArray self = http.url("/self.asx").toUtf8();
    QByteArray entryRefs = "<asx version=\"3.0\">";
    QByteArray refs = "<asx version=\"3.0\"><entry>";
    for (int i = 0; i < 10; ++i) {
        // Ten references to the same URL: without a record of what was already expanded, each
        // round would multiply the requests by ten. One list refers to itself by entryref, the
        // other by the refs of a single entry.
        entryRefs += "<entryref href=\"" + self + "\"/>";
        refs += "<ref href=\"" + http.url("/self-refs.asx").toUtf8() + "\"/>";
    }
    http.serve("/self.asx", "video/x-ms-asf", entryRefs + "</asx>");
    http.serve("/self-refs.asx", "video/x-ms-asf", refs + "</entry></asx>");
    // A tree of distinct playlists, ten wide and three deep: 111 of them, none repeated.
    const auto list = [&](const QString& path, int width) {
        // A wide list points to its children, /tree/0 to /tree/9 for /tree. A list of width 1
        // points to /dead, which is not served, so the tree has 1 + 10 + 100 = 111 playlists and
        // nothing that plays.
        QByteArray m3u;
        for (int i = 0; i < width; ++i)
            m3u +=
                http.url(width > 1 ? path + QStringLiteral("/%1").arg(i) : QStringLiteral("/dead")).toUtf8() +
                "\n";
        http.serve(path, "audio/x-mpegurl", m3u);
    };
    list("/tree", 10);
    for (int i = 0; i < 10; ++i) {
        list(QStringLiteral("/tree/%1").arg(i), 10);
        for (int j = 0; j < 10; ++j)
            list(QStringLiteral("/tree/%1/%2").arg(i).arg(j), 1);
    }
    const struct {
        QString path;
        QString status;
    } cases[] = {
        {"/self.asx", "The playlist at " + http.url("/self.asx") + " includes itself"},
        {"/self-refs.asx", "The playlist at " + http.url("/self-refs.asx") + " includes itself"},
        {"/tree", QStringLiteral("Gave up after %1 playlists at %2")
                      .arg(PlayerSession::kMaxPlaylistFetches)
                      .arg(http.url("/tree"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        MPlayer player;
        player.setURL(http.url(c.path));
        ASSERT_TRUE(waitForState(player, Stopped, 60000));
        EXPECT_EQ(player.statusText(), c.status);
    }
    // One request for each: the inner references are recognised from the URL, without fetching it
    // again.
    EXPECT_EQ(http.requestCount("/self.asx"), 1);
    EXPECT_EQ(http.requestCount("/self-refs.asx"), 1);
    const QStringList requests = http.requests();
    const auto treeFetches = std::count_if(requests.begin(), requests.end(),
                                           [](const QString& path) { return path.startsWith("/tree"); });
    // The count is exact, one request more than the constant. It depends on the tree being larger
    // than the bound: if kMaxPlaylistFetches were raised above 110, the 111 playlists could no
    // longer reach it and the tree would have to grow.
    EXPECT_EQ(treeFetches, PlayerSession::kMaxPlaylistFetches + 1);
}

TEST_F(PlayerTest, ALongFileArrivesWholeAtTheDecodersPace) {
    // Larger than the engine's queue, decoded as fast as it can be: the reader must hold
    // back and go on again, losing and reordering nothing.
    const QByteArray show =
        cachedAudio("show-60s.mp3", [] { return TestAudio::make("mp3", 60, 440, {}, 44100, 320); });
    // At 320 kbit/s, 60 s make about 2,400,000 bytes, against the 2,097,152 required here. A
    // smaller file might fit into the queue whole and would not make the reader hold back.
    ASSERT_GT(show.size(), 2 * 1024 * 1024);
    server.putFile("show.mp3", show);
    // With sync=false the sink takes buffers without waiting for the clock, so a minute of audio
    // is done as fast as it decodes.
    qputenv("TUNIVOX_AUDIO_SINK", "fakesink sync=false");
    MPlayer player;
    EventLog log(player);
    const qint64 before = engineOf(player)->framesPlayed();
    player.setURL(server.url("/show.mp3"));
    // The result is kept and the usual sink put back before anything is asserted, because a failed
    // ASSERT leaves the test at once and the variable would stay changed for the tests after it.
    const bool ended = waitUntil([&] { return log.count("PlayStateChange 8") > 0; }, 30000);
    qputenv("TUNIVOX_AUDIO_SINK", kTestSink);
    ASSERT_TRUE(ended) << log.dump().toStdString();
    const qint64 frames = engineOf(player)->framesPlayed() - before;
    // 2,646,000 frames are expected, give or take 4410, a tenth of a second. A larger gap or a
    // repeated piece would show.
    EXPECT_NEAR(static_cast<double>(frames), 60.0 * 44100, 44100 * 0.1); // encoder padding aside
    EXPECT_EQ(player.playState(), Stopped);
}

// ---------------------------------------------------------------- failures

TEST_F(PlayerTest, EveryFailureEndsStoppedWithAStatus) {
    TinyHttpServer http;
    http.serve("/page.html", "text/html", "<html><body><p>Not a stream</p></body></html>");
    http.serve("/truncated.asx", "video/x-ms-asf", "<asx version=\"3.0\"><entry><ref hre");
    http.serve("/empty.pls", "audio/x-scpls", "[playlist]\nNumberOfEntries=1\n");
    http.serve("/empty.asx", "video/x-ms-asf", "<asx version=\"3.0\">\n</asx>\n");
    http.serve("/dead-entry.asx", "video/x-ms-asf", asx({asxEntry("Dead", {server.url("/no-such-mount")})}));
    // Filled with random bytes just below, different on each run, so the decoder meets no fixed
    // pattern.
    QByteArray noise(40000, Qt::Uninitialized);
    for (char& c : noise)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    http.serve("/noise.mp3", "audio/mpeg", noise);
    http.hang("/hang");
    // /hop7 has a playlist to give, so its request count tells afterwards whether the sixth
    // redirect was followed.
    for (int i = 1; i <= 6; ++i) // /hop1 -> ... -> /hop6 -> /hop7: six redirects, one too many
        http.redirect(QStringLiteral("/hop%1").arg(i), QStringLiteral("/hop%1").arg(i + 1).toUtf8());
    http.serve("/hop7", "audio/x-mpegurl", server.url("/live.mp3").toUtf8() + "\n");

    const QStringList urls = {
        server.url("/missing.mp3"),                                      // 404
        QStringLiteral("http://127.0.0.1:%1/x").arg(freeLoopbackPort()), // connection refused
        http.url("/page.html"),                                          // neither playlist nor audio
        http.url("/truncated.asx"),
        http.url("/empty.pls"),
        http.url("/empty.asx"),
        http.url("/dead-entry.asx"), // its only entry fails
        http.url("/noise.mp3"),      // the decoder cannot make sense of it
        http.url("/hang"),           // accepts, never answers: bounded wait
        http.url("/hop1"),           // too many redirects
        QStringLiteral("file:///etc/hostname"),
    };
    // All at once: the slowest (the silent server) bounds the time.
    std::vector<std::unique_ptr<MPlayer>> players;
    for (const QString& url : urls) {
        players.push_back(std::make_unique<MPlayer>());
        players.back()->setURL(url);
    }
    // Done only when every player is stopped; one that still connects or buffers keeps the wait
    // going.
    const auto allDone = [&] {
        for (const auto& p : players)
            if (p->playState() != Stopped)
                return false;
        return true;
    };
    // Not fatal, so that the loop below still runs and names each URL whose player did not stop.
    EXPECT_TRUE(waitUntil(allDone, 25000));
    for (size_t i = 0; i < players.size(); ++i) {
        SCOPED_TRACE(urls[i].toStdString());
        EXPECT_EQ(players[i]->playState(), Stopped);
        EXPECT_FALSE(players[i]->statusText().isEmpty());
        // Some of these URLs get as far as the decoder; a leftover "Playing" would hide that they
        // failed.
        EXPECT_NE(players[i]->statusText(), "Playing");
    }
    // The limit must act before the request: the sixth redirect is received, but its target is not
    // asked for.
    EXPECT_EQ(http.requestCount("/hop7"), 0);
}

TEST_F(PlayerTest, FiveRedirectsAreFollowed) {
    addMp3Mount();
    TinyHttpServer http;
    for (int i = 1; i <= 5; ++i)
        http.redirect(QStringLiteral("/hop%1").arg(i), QStringLiteral("/hop%1").arg(i + 1).toUtf8());
    http.redirect("/hop6", server.url("/live.mp3").toUtf8());
    MPlayer player;
    // Starting at /hop2 leaves the redirects 2 to 3, 3 to 4, 4 to 5, 5 to 6 and 6 to the stream:
    // exactly five, the most that are followed.
    player.setURL(http.url("/hop2")); // hop2 -> ... -> hop6 -> the stream: five redirects
    EXPECT_TRUE(waitForState(player, Playing)) << player.statusText().toStdString();
}

// ---------------------------------------------------------------- live streams as radio

// Each new status of a player, in order.
class StatusLog {
public:
    explicit StatusLog(MPlayer& player) {
        // Only a text equal to the one before it is dropped, so a status that returns after
        // another counts again. The player is captured by reference and has to outlive the log.
        QObject::connect(&player, &MPlayer::StatusChange, &m_context, [this, &player] {
            if (m_texts.isEmpty() || m_texts.last() != player.statusText())
                m_texts << player.statusText();
        });
    }
    // Matches by the beginning of the text, since the rest may hold an address, a number of
    // seconds or a reason that varies.
    int count(const QString& start) const {
        return static_cast<int>(std::count_if(m_texts.begin(), m_texts.end(),
                                              [&](const QString& t) { return t.startsWith(start); }));
    }
    std::string dump() const { return m_texts.join(QStringLiteral(" | ")).toStdString(); }

private:
    QObject m_context;
    QStringList m_texts;
};

TEST_F(PlayerTest, ADroppedStreamIsReconnected) {
    addMp3Mount();
    MPlayer player;
    EventLog log(player);
    StatusLog statuses(player);
    player.setURL(server.url("/live.mp3"));
    ASSERT_TRUE(waitForState(player, Playing));

    // The source leaves: Icecast ends the stream cleanly (end of stream on a live mount),
    // and answers 404 for the mount until a source is back.
    sources.clear();
    // The end of a live stream is taken as a drop to recover from, not as the end of the media.
    ASSERT_TRUE(waitForState(player, Reconnecting)) << log.dump().toStdString();
    // Two such texts mean that the player has tried the empty mount, been turned away and gone on
    // trying, all before a source is back.
    ASSERT_TRUE(waitUntil([&] { return statuses.count("Off the air: trying again in ") >= 2; }, 20000))
        << statuses.dump();
    addMp3Mount();
    ASSERT_TRUE(waitForState(player, Playing, 40000)) << statuses.dump();
    // Two tries that found no source and the one that got through make at least three.
    EXPECT_GE(statuses.count("Reconnecting to 127.0.0.1:"), 3) << statuses.dump();

    // The relay itself restarts: the connection breaks.
    server.stop();
    sources.clear();
    // The log already holds a state 11 from the first drop, so only a higher count shows the
    // second.
    const int before = log.count("PlayStateChange 11");
    ASSERT_TRUE(waitUntil([&] { return log.count("PlayStateChange 11") > before; }, 10000))
        << log.dump().toStdString();
    ASSERT_TRUE(server.start()) << server.lastError().toStdString();
    addMp3Mount();
    ASSERT_TRUE(waitForState(player, Playing, 20000)) << log.dump().toStdString();
    EXPECT_TRUE(waitForFrames(player, 4000));
    // Through both interruptions the player must not have reported the stopped state even once.
    EXPECT_EQ(log.find("PlayStateChange 1"), -1) << log.dump().toStdString();
}

// A stream that played is tried on past the few quick tries, the pause growing and told,
// and plays again once its server is back.
TEST_F(PlayerTest, AStreamThatStaysAwayIsTriedOnUntilItIsBack) {
    addMp3Mount();
    MPlayer player;
    EventLog log(player);
    StatusLog statuses(player);
    player.setURL(server.url("/live.mp3"));
    ASSERT_TRUE(waitForState(player, Playing));
    server.stop();
    sources.clear();
    // A sixth try is due (8 s after the fifth, less up to a fifth): once five had failed, the
    // stream used to be given up.
    ASSERT_TRUE(waitUntil(
        [&] {
            // 8 s less up to a fifth is 6.4 to 8 s, so the pause may be told as 7 or as 8. Adding
            // both counts accepts either.
            return statuses.count("Reconnecting in 7 s: ") + statuses.count("Reconnecting in 8 s: ") == 1;
        },
        30000))
        << statuses.dump();
    // The pause before was told as 4 s, half as long, and gave the reason for the failure as well.
    EXPECT_EQ(statuses.count("Reconnecting in 4 s: Cannot connect to "), 1) << statuses.dump();
    EXPECT_EQ(player.playState(), Reconnecting);
    ASSERT_TRUE(server.start()) << server.lastError().toStdString();
    // The restarted relay has no mount until a source connects, so the player's tries can succeed
    // only from here on.
    addMp3Mount();
    ASSERT_TRUE(waitForState(player, Playing, 40000)) << statuses.dump();
    EXPECT_EQ(log.count("PlayStateChange 11"), 1); // stays reconnecting through every try
    EXPECT_EQ(log.find("PlayStateChange 1"), -1) << log.dump().toStdString();
}

TEST_F(PlayerTest, AStreamThatDropsEachTimeAfterAMomentIsTriedEverMoreSlowly) {
    // Each answer is a second of live audio that drops two seconds later, after it played.
    // Short plays do not start the count of tries again: the pauses keep growing.
    TinyHttpServer http;
    TinyHttpServer::Response moment;
    moment.contentType = "audio/mpeg";
    moment.body = cachedAudio("moment.mp3", [] { return TestAudio::make("mp3", 1, 440); });
    moment.omitLength = true;
    // Closing after 2 s leaves time for the 1 s of audio to be played first, so this is a drop
    // after playing and not a failed connection.
    moment.closeAfterMs = 2000;
    http.route("/moment", moment);
    MPlayer player;
    EventLog log(player);
    StatusLog statuses(player);
    player.setURL(http.url("/moment"));
    ASSERT_TRUE(waitUntil([&] { return statuses.count("Reconnecting in 4 s: ") == 1; }, 60000))
        << statuses.dump();
    // At least two of the answers got as far as playing, which shows that the pauses grew in spite
    // of successful plays.
    EXPECT_GE(log.count("PlayStateChange 3"), 2) << log.dump().toStdString();
    // The 4 s pause has just been announced and the try after it has not been made, so the count
    // is still exact.
    EXPECT_EQ(http.requestCount("/moment"), 5); // the first answer and four tries
    EXPECT_EQ(log.find("PlayStateChange 1"), -1) << log.dump().toStdString();
}

TEST_F(PlayerTest, PausingALiveStreamLetsGoAndPlayReopensIt) {
    addMp3Mount();
    MPlayer player;
    player.setURL(server.url("/live.mp3"));
    ASSERT_TRUE(waitForState(player, Playing));
    // The relay's listener count is polled, as it may lag behind what the player already reports.
    ASSERT_TRUE(waitUntil([&] { return server.listeners("/live.mp3") == 1; }, 5000));

    player.controls().pause();
    EXPECT_EQ(player.playState(), Paused);
    // Live audio cannot be held, so pausing gives up the connection. The state is paused at once;
    // the relay notices a little later.
    EXPECT_TRUE(waitUntil([&] { return server.listeners("/live.mp3") == 0; }, 5000));
    const qint64 framesWhilePaused = engineOf(player)->framesPlayed();
    pause(500);
    EXPECT_EQ(engineOf(player)->framesPlayed(), framesWhilePaused);

    player.controls().play();
    ASSERT_TRUE(waitForState(player, Playing));
    // New frames prove that play() brought the sound back and did more than change the state.
    EXPECT_TRUE(waitForFrames(player, 8000));
    EXPECT_EQ(server.listeners("/live.mp3"), 1);
}

// The feed is handed out before its pipeline is built, so that a request need not wait for
// the build (GStreamer's start-up, on a first tune); bytes pushed meanwhile are kept and
// played.
TEST(AudioEngineFeed, IsHandedOutBeforeItsPipelineAndPlaysWhatItTookMeanwhile) {
    AudioEngine engine;
    // Starts as true, so the test also fails if the callback has not run by the time openFeed
    // returns.
    bool builtBeforeHandedOut = true;
    engine.openFeed(nullptr, [&](std::shared_ptr<StreamFeed> feed) {
        builtBeforeHandedOut = engine.isOpen();
        // The bytes go in while the engine is not open yet, and the callback's pointer ends with
        // the callback. Audio must come out all the same, so the pushed data may not depend on the
        // caller keeping the feed.
        feed->push(liveMp3());
    });
    EXPECT_FALSE(builtBeforeHandedOut);
    EXPECT_TRUE(waitUntil([&] { return engine.framesPlayed() >= 4000; }, 10000))
        << engine.framesPlayed() << " frames played";
}

// Each tune replaces the pipeline; the replaced ones must be freed, not merely stopped,
// or every tune keeps a whole pipeline (decoders, buffers, bus) alive.
TEST_F(PlayerTest, ReplacedPipelinesAreFreed) {
    addMp3Mount();
    // The counter is shared by all engines in the process, so the test compares with its value at
    // the start and not with zero.
    const int before = AudioEngine::pipelinesAlive();
    {
        MPlayer player;
        for (int tune = 0; tune < 4; ++tune) {
            player.setURL(server.url("/live.mp3"));
            ASSERT_TRUE(waitForState(player, Playing)) << "tune " << tune;
            // Waiting for frames makes sure that each pipeline was really running before the next
            // tune replaces it.
            ASSERT_TRUE(waitForFrames(player, 2000)) << "tune " << tune;
        }
        // Freeing may finish later than the tune that caused it, so the count is given time to
        // settle on the one pipeline in use.
        EXPECT_TRUE(waitUntil([&] { return AudioEngine::pipelinesAlive() == before + 1; }, 5000))
            << AudioEngine::pipelinesAlive() - before << " pipelines alive while one plays";
        // Stopping has to free the last pipeline while the player still exists; the check after
        // the block covers the player's end as well.
        player.controls().stop();
        EXPECT_TRUE(waitUntil([&] { return AudioEngine::pipelinesAlive() == before; }, 5000))
            << AudioEngine::pipelinesAlive() - before << " pipelines alive after stop";
    }
    EXPECT_EQ(AudioEngine::pipelinesAlive(), before);
}

TEST_F(PlayerTest, PausingAFileHoldsItsPlace) {
    server.putFile("long.mp3", trackMp3("Long", 20));
    MPlayer player;
    EventLog log(player);
    player.setURL(server.url("/long.mp3"));
    ASSERT_TRUE(waitForState(player, Playing));
    ASSERT_TRUE(waitForFrames(player, 4000));

    player.controls().pause();
    EXPECT_EQ(player.playState(), Paused);
    // Without this moment, frames still under way when pause() was called would be counted after
    // `held` was read and fail the comparison.
    pause(200); // what was already on its way to the output
    const qint64 held = engineOf(player)->framesPlayed();
    pause(500);
    EXPECT_EQ(engineOf(player)->framesPlayed(), held);

    player.controls().play(); // resumes in place: no new stream
    // Checked without a wait: a held file goes on at once, unlike a live stream, which has to
    // connect again.
    EXPECT_EQ(player.playState(), Playing);
    EXPECT_TRUE(waitForFrames(player, 8000));
    // A single NewStream for the whole test shows that the file was not opened a second time.
    EXPECT_EQ(log.count("NewStream"), 1) << log.dump().toStdString();
}

// ---------------------------------------------------------------- audio output

// Plays the live mount into a WAV file through TUNIVOX_AUDIO_SINK; the loudest sample, or -1.
int outputPeak(IcecastServer& server, int volume, bool mute) {
    // The folder and the recording in it are removed on return, so only the peak leaves this
    // function.
    QTemporaryDir dir;
    const QString wav = dir.filePath("out.wav");
    // The sink description is set before the player exists. It forces 16-bit little-endian mono,
    // which is what allows the file to be read below as a plain row of qint16.
    qputenv("TUNIVOX_AUDIO_SINK",
            QStringLiteral("audioconvert ! audio/x-raw,format=S16LE,channels=1 ! wavenc ! "
                           "filesink location=%1")
                .arg(wav)
                .toUtf8());
    {
        MPlayer player;
        player.setVolume(volume);
        player.setMute(mute);
        player.setURL(server.url("/live.mp3"));
        const bool playing = waitForState(player, Playing);
        // Put back before any check, so that the early return below cannot leave later tests
        // writing to this file.
        qputenv("TUNIVOX_AUDIO_SINK", kTestSink);
        EXPECT_TRUE(playing) << player.statusText().toStdString();
        // 11025 frames are a quarter of a second at 44100 per second, enough of the tone to hold
        // its peaks.
        if (!playing || !waitForFrames(player, 11025))
            return -1;
    } // the player's end stops and closes its output
    QFile file(wav);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The 44 bytes of the WAV header are dropped, as they would otherwise be read as samples and
    // could set the peak.
    const QByteArray data = file.readAll().mid(44);
    // 22050 bytes are 11025 samples of 2 bytes. A recording no longer than that counts as failed
    // with -1, which the callers can tell from a silent one with peak 0.
    if (data.size() <= 22050)
        return -1;
    int peak = 0;
    const auto* samples = reinterpret_cast<const qint16*>(data.constData());
    for (qsizetype i = 0; i < data.size() / 2; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return peak;
}

TEST_F(PlayerTest, TheAudioOutputComesFromTheEnvironmentAtThePlayersVolume) {
    addMp3Mount();
    const int full = outputPeak(server, 100, false); // the tone's own level reaches the file
    EXPECT_GT(full, 3000) << "the tone decoded to silence";
    // The volume is on a loudness scale: half way is an eighth of the amplitude.
    const int half = outputPeak(server, 50, false);
    // Half the volume cubed is 0.5 x 0.5 x 0.5 = 1/8. For a full peak of 8000 that is 1000, and
    // the tolerance of 8000 / 40 allows 800 to 1200.
    EXPECT_NEAR(half, full / 8, full / 40) << full;
    const int muted = outputPeak(server, 100, true);
    // Keeps a failed recording, reported as -1, from passing as silence.
    EXPECT_GE(muted, 0);
    EXPECT_LT(muted, 16);
}

TEST_F(PlayerTest, WithoutAnAudioDeviceTheStatusSaysSo) {
    addMp3Mount();
    // Without the variable the engine has to look for a real device, as it does outside the tests.
    qunsetenv("TUNIVOX_AUDIO_SINK");
    MPlayer player;
    player.setURL(server.url("/live.mp3"));
    const bool playing = waitForState(player, Playing);
    qputenv("TUNIVOX_AUDIO_SINK", kTestSink);
    ASSERT_TRUE(playing) << player.statusText().toStdString();
    // Reaching the playing state is required either way; the status text can only be checked on a
    // machine that has no device.
    if (!engineOf(player)->silentOutput())
        GTEST_SKIP() << "this machine has an audio device";
    EXPECT_EQ(player.statusText(), "No audio output device: playing silently");
}

// ---------------------------------------------------------------- the widget

// The buttons change icon with the state, and always to the same icon: a new icon on each
// change would leave new scaled pixmaps in Qt's pixmap cache on every tuning.
TEST(TransportBarIcons, EachStateShowsTheSameIconEveryTime) {
    TransportBar bar;
    auto* playPause = bar.findChild<QToolButton*>("playPause");
    auto* mute = bar.findChild<QToolButton*>("mute");
    // An icon's cacheKey stays the same for copies of one icon and differs for one newly built, so
    // equal keys mean that the very same icon is shown.
    const qint64 play = playPause->icon().cacheKey();
    const qint64 volume = mute->icon().cacheKey();
    bar.setPlaying(true);
    bar.setMute(true);
    const qint64 pause = playPause->icon().cacheKey();
    const qint64 muted = mute->icon().cacheKey();
    EXPECT_NE(pause, play);
    EXPECT_NE(muted, volume);
    // The loop starts from playing and muted, the state left above, and goes there and back twice,
    // so an icon rebuilt on either way would be found.
    for (int round = 0; round < 2; ++round) {
        bar.setPlaying(false);
        bar.setMute(false);
        EXPECT_EQ(playPause->icon().cacheKey(), play);
        EXPECT_EQ(mute->icon().cacheKey(), volume);
        bar.setPlaying(true);
        // The button was just set to unmuted, so one click mutes it and must lead to the same icon
        // as setMute(true).
        mute->click(); // the user's mute goes the same way
        EXPECT_EQ(playPause->icon().cacheKey(), pause);
        EXPECT_EQ(mute->icon().cacheKey(), muted);
    }
}

TEST_F(PlayerTest, TheTransportBarFitsAndDrivesThePlayer) {
    addMp3Mount();
    MPlayer player;
    player.resize(465, 65);
    // A child widget counts as visible only while its parent is shown, so this has to come before
    // the isVisible() checks.
    player.show();
    auto* bar = player.findChild<TransportBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_LE(bar->minimumSizeHint().width(), 465);
    EXPECT_LE(bar->sizeHint().height(), 65);
    EXPECT_EQ(player.volume(), 50);
    EXPECT_FALSE(player.mute());

    player.setURL(server.url("/live.mp3"));
    ASSERT_TRUE(waitForState(player, Playing));
    // The same button pauses and plays, depending on the state. Pausing and stopping take effect
    // within the click; playing again has to wait for the live stream to reconnect.
    bar->findChild<QToolButton*>("playPause")->click();
    EXPECT_EQ(player.playState(), Paused);
    bar->findChild<QToolButton*>("playPause")->click();
    EXPECT_TRUE(waitForState(player, Playing));
    bar->findChild<QToolButton*>("stop")->click();
    EXPECT_EQ(player.playState(), Stopped);
    bar->findChild<QToolButton*>("mute")->click();
    EXPECT_TRUE(player.mute());

    player.setUiMode("none");
    // The bar is hidden and not destroyed: the same pointer is used again once "full" brings it
    // back.
    EXPECT_FALSE(bar->isVisible());
    player.setUiMode("full");
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(PlayerTest, TheContextMenuOffersTheTransportCommands) {
    MPlayer player;
    player.resize(465, 65);
    player.show();
    QStringList seen;
    // The timer has to be set before the menu is asked for: the menu runs its own event loop and
    // the emit below returns only when it closes. The timer fires inside that loop, notes the
    // entries and closes the menu.
    QTimer::singleShot(100, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    seen << action->text().remove(u'&');
            menu->close();
        }
    });
    emit player.customContextMenuRequested(QPoint(10, 10));
    EXPECT_EQ(seen, QStringList({"Play", "Stop", "Previous", "Next", "Mute"}));

    player.setContextMenuEnabled(false);
    seen.clear();
    bool shown = false;
    QTimer::singleShot(100, [&] {
        if (auto* menu = QApplication::activePopupWidget()) {
            shown = true;
            menu->close();
        }
    });
    emit player.customContextMenuRequested(QPoint(10, 10));
    // No menu should hold up the emit this time, so the wait lets the 100 ms timer fire. It must
    // stay longer than that, because the timer's function writes to locals of this test.
    pause(200);
    EXPECT_FALSE(shown);
}

TEST_F(PlayerTest, TheCurrentItemFollowsTheTrapRules) {
    MPlayer player;
    try {
        player.currentMedia();
        // Reached only when nothing was thrown; FAIL then ends the test.
        FAIL() << "no item yet, yet no error";
    } catch (const TrapError& e) {
        EXPECT_EQ(e.number, errors::ObjectNotSet);
    }
    addMp3Mount();
    player.setURL(server.url("/live.mp3"));
    ASSERT_TRUE(waitUntil([&] { return info(player, "TITLE") == "First Light"; }, 10000));
    const auto item = player.currentMedia();
    EXPECT_EQ(item->getItemInfo("title"), "First Light");
    // An unknown name gives an empty string and no error, unlike an index out of range, which
    // throws below.
    EXPECT_EQ(item->getItemInfo("NO-SUCH-ATTRIBUTE"), "");
    // With no attributes the last index would be -1, so the next line needs at least one.
    ASSERT_GT(item->attributeCount(), 0);
    EXPECT_FALSE(item->getAttributeName(item->attributeCount() - 1).isEmpty());
    try {
        item->getAttributeName(item->attributeCount());
        FAIL() << "an index past the end gave no error";
    } catch (const TrapError& e) {
        EXPECT_EQ(e.number, errors::SubscriptRange);
    }
}

} // namespace

// The relay the tests start: a port taken between its choice and Icecast's start (by another
// test running beside this one) moves the first start to a fresh port instead of failing.
TEST(TestRelay, AFirstStartMovesOffAPortTakenMeanwhile) {
    IcecastServer relay;
    // The relay has settled on its port before it is started, and that gap is what this test makes
    // use of.
    const quint16 chosen = relay.port();
    const int taker = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taker, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(chosen);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is taken on the loopback address, where the relay would listen. The check is fatal,
    // because without the port in hand the rest would prove nothing.
    ASSERT_EQ(::bind(taker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taker, 1), 0);
    EXPECT_TRUE(relay.start()) << relay.lastError().toStdString();
    // Starting is not enough: the port must differ, or the relay would not have moved.
    EXPECT_NE(relay.port(), chosen);
    ::close(taker);
}
