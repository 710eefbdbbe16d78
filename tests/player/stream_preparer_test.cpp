// Getting a station ready before its tune, against loopback servers: the tune's stream
// request goes out on the connection opened ahead of it, an unused connection is closed by
// the player well before the server would, and the relay counts no listener for a station
// that was only pointed at.
#include "IcecastFixture.h"
#include "PlayerTestApp.h"
#include "TestAudio.h"
#include "TinyHttpServer.h"
#include "player/HttpReader.h"

#include <gtest/gtest.h>
#include <optional>

using namespace tunivox;
using namespace tunivox::test;

namespace {

constexpr int kWaitMs = 10000;

class DiscardingFeed final : public StreamFeed {
public:
    bool push(const QByteArray& bytes) override {
        received += bytes.size();
        return true;
    }
    void pushIcyMetadata(const QByteArray&) override {}
    void finish() override {}
    qsizetype received = 0;
};

QByteArray asxFor(const QString& stream) {
    return "<asx version=\"3.0\"><entry><title>Prepared</title><ref href=\"" + stream.toUtf8() +
           "\"/></entry></asx>";
}

// A live stream: it stays open after its first second of audio.
TinyHttpServer::Response liveStream() {
    TinyHttpServer::Response stream;
    stream.contentType = "audio/mpeg";
    stream.body = TestAudio::make("mp3", 1);
    stream.closeAfterMs = 10000;
    return stream;
}

// The reader and what it said of each fetch.
struct Reader {
    HttpReader reader;
    int ready = 0;
    std::optional<ResponseInfo> recognised;
    QByteArray playlist;
    std::shared_ptr<DiscardingFeed> feed = std::make_shared<DiscardingFeed>();

    explicit Reader(int closeMs = 10000) {
        StreamPreparer::Limits limits;
        limits.idleCloseMs = closeMs;
        limits.earlyHoldMs = closeMs;
        reader.preparer().setLimits(limits);
        QObject::connect(&reader.preparer(), &StreamPreparer::ready, [this](const QUrl&) { ++ready; });
        QObject::connect(&reader, &HttpReader::recognised,
                         [this](quint64, const ResponseInfo& info) { recognised = info; });
        QObject::connect(&reader, &HttpReader::playlistFetched,
                         [this](quint64, const QByteArray& body, const QUrl&) { playlist = body; });
    }
};

TEST(StreamPreparer, TheTuneTakesThePlaylistKeptAndSendsItsRequestOnTheConnectionOpened) {
    TinyHttpServer server;
    server.serve("/listen/station", "application/octet-stream", asxFor(server.url("/mount")));
    server.serve("/mount", "audio/mpeg", TestAudio::make("mp3", 1));
    Reader r;
    r.reader.prepare(QUrl(server.url("/listen/station")), false);
    ASSERT_TRUE(waitUntil([&] { return r.ready == 1; }, kWaitMs));
    // The playlist's connection and one for the stream, which carries no request yet.
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(server.requests(), QStringList{"/listen/station"});

    r.reader.open(1, QUrl(server.url("/listen/station")), r.feed);
    ASSERT_TRUE(waitUntil([&] { return !r.playlist.isEmpty(); }, kWaitMs));
    EXPECT_EQ(r.playlist, asxFor(server.url("/mount")));
    ASSERT_TRUE(r.recognised);
    EXPECT_EQ(r.recognised->kind, PayloadKind::Asx);
    EXPECT_EQ(server.requestCount("/listen/station"), 1) << "the kept playlist is not fetched again";

    r.reader.open(2, QUrl(server.url("/mount")), r.feed);
    ASSERT_TRUE(waitUntil([&] { return r.feed->received > 0; }, kWaitMs));
    EXPECT_EQ(server.requests(), (QStringList{"/listen/station", "/mount"}));
    EXPECT_EQ(server.connectionCount(), 2) << "the stream was asked for on the connection opened ahead";
}

TEST(StreamPreparer, AnUnusedConnectionIsClosedByThePlayerWithNothingAskedOnIt) {
    TinyHttpServer server; // never closes a silent connection itself
    server.serve("/listen/station", "application/octet-stream", asxFor(server.url("/mount")));
    server.serve("/mount", "audio/mpeg", TestAudio::make("mp3", 1));
    Reader r(300);
    r.reader.prepare(QUrl(server.url("/listen/station")), false);
    ASSERT_TRUE(waitUntil([&] { return r.ready == 1; }, kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return server.closedCount() == 2; }, kWaitMs));
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(server.requests(), QStringList{"/listen/station"});
    // And a tune after it connects afresh.
    r.reader.open(1, QUrl(server.url("/mount")), r.feed);
    ASSERT_TRUE(waitUntil([&] { return r.feed->received > 0; }, kWaitMs));
    EXPECT_EQ(server.connectionCount(), 3);
}

TEST(StreamPreparer, AStreamAskedForAtThePressIsAnsweredAheadAndTheTuneTakesTheAnswer) {
    TinyHttpServer server;
    server.serve("/listen/station", "application/octet-stream", asxFor(server.url("/mount")));
    server.route("/mount", liveStream());
    Reader r;
    r.reader.prepare(QUrl(server.url("/listen/station")), true);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/mount") == 1; }, kWaitMs));
    EXPECT_EQ(r.feed->received, 0) << "nothing is played before the tune";

    r.reader.open(1, QUrl(server.url("/listen/station")), r.feed);
    ASSERT_TRUE(waitUntil([&] { return !r.playlist.isEmpty(); }, kWaitMs));
    r.reader.open(2, QUrl(server.url("/mount")), r.feed);
    ASSERT_TRUE(waitUntil([&] { return r.feed->received > 0; }, kWaitMs));
    ASSERT_TRUE(r.recognised);
    EXPECT_EQ(r.recognised->kind, PayloadKind::Media);
    EXPECT_EQ(server.requests(), (QStringList{"/listen/station", "/mount"}));
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(StreamPreparer, AStreamAskedForEarlyAndNotTunedIsLeftSoon) {
    TinyHttpServer server;
    server.serve("/listen/station", "application/octet-stream", asxFor(server.url("/mount")));
    server.hang("/mount"); // a relay that holds the listener as long as it stays
    Reader r(300);
    r.reader.prepare(QUrl(server.url("/listen/station")), true);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/mount") == 1; }, kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return server.closedCount() == 2; }, kWaitMs));
    EXPECT_EQ(r.reader.preparer().openConnections(), 0);
}

TEST(StreamPreparer, ANewerPreparationAndADropLeaveAtMostTwoConnectionsOpen) {
    TinyHttpServer playlists;
    TinyHttpServer streams[3];
    for (int i = 0; i < 3; ++i)
        playlists.serve(QStringLiteral("/listen/%1").arg(i), "application/octet-stream",
                        asxFor(streams[i].url("/mount")));
    Reader r;
    for (int i = 0; i < 3; ++i) {
        r.reader.prepare(QUrl(playlists.url(QStringLiteral("/listen/%1").arg(i))), false);
        ASSERT_TRUE(waitUntil([&] { return r.ready == i + 1; }, kWaitMs));
    }
    // The oldest let go for the newest.
    ASSERT_TRUE(waitUntil([&] { return streams[0].closedCount() == 1; }, kWaitMs));
    EXPECT_EQ(streams[1].closedCount() + streams[2].closedCount(), 0);
    r.reader.dropPreparation();
    ASSERT_TRUE(
        waitUntil([&] { return streams[1].closedCount() == 1 && streams[2].closedCount() == 1; }, kWaitMs));
    for (const TinyHttpServer& stream : streams)
        EXPECT_TRUE(stream.requests().isEmpty());
}

// While the user may tune, one connection to the relay stays open with nothing asked on it:
// a tune takes it, another is opened in its place, and once the time is over none is.
TEST(StreamPreparer, AStandByKeepsASpareConnectionForItsTimeOnly) {
    TinyHttpServer server;
    server.serve("/mount", "audio/mpeg", TestAudio::make("mp3", 1));
    Reader r(150);
    r.reader.standBy(QUrl(server.url(QString())), 600);
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }, kWaitMs));
    EXPECT_EQ(r.reader.preparer().openConnections(), 1);
    EXPECT_TRUE(server.requests().isEmpty());

    r.reader.open(1, QUrl(server.url("/mount")), r.feed);
    ASSERT_TRUE(waitUntil([&] { return r.feed->received > 0; }, kWaitMs));
    EXPECT_EQ(server.requests(), QStringList{"/mount"});
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() >= 2; }, kWaitMs)) << "a spare in its place";
    // Renewed as each closes unused, until the time is over.
    ASSERT_TRUE(waitUntil(
        [&] {
            return r.reader.preparer().openConnections() == 0 &&
                   server.closedCount() == server.connectionCount();
        },
        kWaitMs));
    EXPECT_EQ(server.requests(), QStringList{"/mount"});
}

// With a spare open, pointing at a station costs no connect before its playlist, and its
// stream's connection is opened while the playlist comes. The stream asked for at a press
// goes only on a connection opened moments before (the relay times a listener from its
// connection): one open for longer stays unused, and the stream gets a fresh connection.
struct SpareCase {
    const char* name;
    int earlyOnYoungerThanMs;
    int connections;
};

class SpareFor : public ::testing::TestWithParam<SpareCase> {};

TEST_P(SpareFor, APreparationFetchesItsPlaylistOnTheSpare) {
    TinyHttpServer server;
    server.serve("/listen/station", "application/octet-stream", asxFor(server.url("/mount")));
    server.hang("/mount");
    Reader r;
    StreamPreparer::Limits limits;
    limits.earlyOnYoungerThanMs = GetParam().earlyOnYoungerThanMs;
    r.reader.preparer().setLimits(limits);
    r.reader.standBy(QUrl(server.url(QString())), 60000);
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }, kWaitMs));
    r.reader.prepare(QUrl(server.url("/listen/station")), true);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/mount") == 1; }, kWaitMs));
    EXPECT_EQ(server.requests(), (QStringList{"/listen/station", "/mount"}));
    EXPECT_EQ(server.connectionCount(), GetParam().connections);
}

INSTANTIATE_TEST_SUITE_P(
    StreamPreparer, SpareFor,
    ::testing::Values(
        // the spare for the playlist, the one opened meanwhile (moments old) for the stream
        SpareCase{"AndItsStreamOnTheConnectionOpenedMeanwhile", 500, 2},
        // every connection counts as old: the stream on a fresh one
        SpareCase{"AndItsStreamOnAFreshConnectionWhenTheOthersAreOld", 0, 3}),
    [](const ::testing::TestParamInfo<SpareCase>& info) { return std::string(info.param.name); });

// On a slow link the double-click's second press comes before its first press's playlist:
// the tune waits for what the press started and asks the relay for nothing twice.
TEST(StreamPreparer, ATuneThatComesWhileThePressIsUnderWayWaitsForIt) {
    TinyHttpServer server;
    TinyHttpServer::Response playlist;
    playlist.contentType = "application/octet-stream";
    playlist.body = asxFor(server.url("/mount"));
    playlist.answerAfterMs = 300;
    server.route("/listen/station", playlist);
    server.route("/mount", liveStream());
    Reader r;
    r.reader.prepare(QUrl(server.url("/listen/station")), true);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/listen/station") == 1; }, kWaitMs));
    r.reader.open(1, QUrl(server.url("/listen/station")), r.feed);
    ASSERT_TRUE(waitUntil([&] { return !r.playlist.isEmpty(); }, kWaitMs));
    r.reader.open(2, QUrl(server.url("/mount")), r.feed);
    ASSERT_TRUE(waitUntil([&] { return r.feed->received > 0; }, kWaitMs));
    EXPECT_EQ(server.requests(), (QStringList{"/listen/station", "/mount"}));
}

// On a slow link the tune can come while the press's connection for its stream is still
// connecting: the tune asks on the connection already open, and the press's asks nothing.
TEST(StreamPreparer, ATuneBeforeThePresssConnectionConnectsAsksOnTheOneOpen) {
    TinyHttpServer server;
    server.serve("/listen/station", "application/octet-stream", asxFor(server.url("/mount")));
    server.route("/mount", liveStream());
    Reader r;
    StreamPreparer::Limits limits;
    limits.earlyOnYoungerThanMs = 0; // every open connection counts as old: the press connects
    r.reader.preparer().setLimits(limits);
    r.reader.prepare(QUrl(server.url("/listen/station")), false);
    ASSERT_TRUE(waitUntil([&] { return r.ready == 1; }, kWaitMs)); // playlist kept, one open
    r.reader.prepare(QUrl(server.url("/listen/station")), true);
    EXPECT_FALSE(r.reader.preparer().underWay(QUrl(server.url("/mount")))) << "the tune need not wait";
    // The tune at once, before the event loop lets the press's connection connect.
    r.reader.open(1, QUrl(server.url("/listen/station")), r.feed);
    r.reader.open(2, QUrl(server.url("/mount")), r.feed);
    ASSERT_TRUE(waitUntil([&] { return r.feed->received > 0; }, kWaitMs));
    EXPECT_EQ(server.requests(), (QStringList{"/listen/station", "/mount"}));
    EXPECT_EQ(r.reader.preparer().openConnections(), 0);
}

// A kept playlist fetched again in the background takes a connection of its own: the open
// one stays for the stream the tune asks for next.
TEST(StreamPreparer, APlaylistFetchedAgainLeavesTheOpenConnectionToTheTune) {
    TinyHttpServer server;
    server.serve("/listen/station", "application/octet-stream", asxFor(server.url("/mount")));
    server.route("/mount", liveStream());
    Reader r;
    StreamPreparer::Limits limits;
    limits.revalidateAfterMs = 0; // every kept playlist is fetched again once used
    r.reader.preparer().setLimits(limits);
    r.reader.prepare(QUrl(server.url("/listen/station")), false);
    ASSERT_TRUE(waitUntil([&] { return r.ready == 1; }, kWaitMs));
    r.reader.open(1, QUrl(server.url("/listen/station")), r.feed);
    EXPECT_EQ(r.reader.preparer().openConnections(), 1);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount("/listen/station") == 2; }, kWaitMs));
    r.reader.open(2, QUrl(server.url("/mount")), r.feed);
    ASSERT_TRUE(waitUntil([&] { return r.feed->received > 0; }, kWaitMs));
    EXPECT_EQ(server.connectionCount(), 3); // the playlist's, the open one, the refetch's
}

// The relay's access log: a line per listener as it leaves, ending in its duration in s.
QList<QByteArray> ourLinesFor(const IcecastServer& relay, const QByteArray& mount) {
    QList<QByteArray> lines;
    for (const QByteArray& line : relay.accessLog().split('\n'))
        if (line.contains("GET " + mount + " ") && line.contains("TiveloTunivox"))
            lines << line;
    return lines;
}

struct RelayCase {
    const char* name;
    bool requestEarly;
    int listenerLines; // for the stream, once the connection is gone
};

class RelaySees : public ::testing::TestWithParam<RelayCase> {};

// A selection that rests opens a connection with no request: no listener. A press asks for
// the stream: a listener for under a second when no tune follows.
TEST_P(RelaySees, AStationOnlyPointedAt) {
    const RelayCase c = GetParam();
    IcecastServer relay;
    ASSERT_TRUE(relay.start()) << relay.lastError().toStdString();
    IcecastSource source(relay, "/live.mp3", "audio/mpeg", TestAudio::make("mp3", 4), 4, "Live");
    ASSERT_TRUE(source.start());
    ASSERT_TRUE(relay.putFile("station", asxFor(relay.url("/live.mp3"))));
    // The source's own check that its mount answers is a listener for a moment.
    ASSERT_TRUE(waitUntil([&] { return relay.listeners("/live.mp3") == 0; }, kWaitMs));
    Reader r(300);
    r.reader.prepare(QUrl(relay.url("/station")), c.requestEarly);
    ASSERT_TRUE(waitUntil([&] { return r.ready == 1; }, kWaitMs));
    if (!c.requestEarly) {
        EXPECT_EQ(relay.listeners("/live.mp3"), 0);
    }
    // The playlist's request is logged as it ends.
    ASSERT_TRUE(waitUntil([&] { return relay.accessLog().contains("GET /station "); }, kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return r.reader.preparer().openConnections() == 0; }, kWaitMs));
    if (c.listenerLines > 0) {
        ASSERT_TRUE(
            waitUntil([&] { return ourLinesFor(relay, "/live.mp3").size() == c.listenerLines; }, kWaitMs));
    }
    const QList<QByteArray> lines = ourLinesFor(relay, "/live.mp3");
    EXPECT_EQ(lines.size(), c.listenerLines) << relay.accessLog().toStdString();
    for (const QByteArray& line : lines)
        // Icecast logs whole seconds between two clock readings: under a second is 0 or 1.
        EXPECT_TRUE(line.endsWith(" 0") || line.endsWith(" 1"))
            << "a listener of under a second: " << line.toStdString();
    EXPECT_TRUE(waitUntil([&] { return relay.listeners("/live.mp3") == 0; }, kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Cases, RelaySees,
                         ::testing::Values(RelayCase{"Connected", false, 0},
                                           RelayCase{"AskedAtThePress", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PlayerTestApp);
    return RUN_ALL_TESTS();
}
