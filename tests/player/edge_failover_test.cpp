// A live station played through edge servers that relay every mount of one origin (real
// Icecast processes on 127.0.0.1). The station's playlist names its mount on every edge, the
// serving edge first: when that edge dies the player goes on from the next one; when the
// origin restarts, the edges fetch the mounts again and the player plays on.
//
// Each case prints the gap in the sound: the longest pause between two audio buffers reaching
// the output around the fault (reported, not asserted: the machine may be busy).
#include "IcecastFixture.h"
#include "PlayerTestApp.h"
#include "TestAudio.h"
#include "player/AudioEngine.h"
#include "player/PlayerParts.h"
#include "player/core/PlayerApi.h"
#include "player/core/PlayerSession.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace tunivox;
using enum tunivox::PlayState;
using namespace tunivox::test;

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PlayerTestApp);

// When audio reached the output: the time of every rise of the engine's frame count.
class SoundWatch {
public:
    explicit SoundWatch(const AudioEngine* engine) : m_engine(engine) {
        m_clock.start();
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { sample(); });
        m_poll.start();
    }
    qint64 now() const { return m_clock.elapsed(); }
    // Frames played since `sinceMs`.
    qint64 framesSince(qint64 sinceMs) const {
        for (const auto& [at, frames] : m_rises)
            if (at >= sinceMs)
                return m_engine->framesPlayed() - frames;
        return 0;
    }
    // The longest pause between two rises from the last rise before `faultMs` on.
    qint64 gapAround(qint64 faultMs) const {
        qint64 gap = 0;
        for (size_t i = 1; i < m_rises.size(); ++i)
            if (m_rises[i].first >= faultMs)
                gap = std::max(gap, m_rises[i].first - m_rises[i - 1].first);
        return gap;
    }

private:
    void sample() {
        const qint64 frames = m_engine->framesPlayed();
        if (frames > m_last) {
            m_last = frames;
            m_rises.emplace_back(m_clock.elapsed(), frames);
        }
    }
    const AudioEngine* m_engine;
    QElapsedTimer m_clock;
    QTimer m_poll;
    qint64 m_last = 0;
    std::vector<std::pair<qint64, qint64>> m_rises;
};

QByteArray stationPlaylist(const std::vector<const IcecastServer*>& edges) {
    QByteArray refs;
    for (const IcecastServer* edge : edges)
        refs += "<ref href=\"" + edge->url("/live.mp3").toUtf8() + "\"/>";
    return "<asx version=\"3.0\"><entry><title>Test Station</title><author>Test Station</author>"
           "<param name=\"ADTYPE\" value=\"none\"/>" +
           refs + "</entry></asx>\n";
}

class EdgeFailoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const QByteArray audio = TestAudio::make("mp3", 4, 440);
        m_audio = audio;
        ASSERT_FALSE(m_audio.isEmpty());
        ASSERT_TRUE(origin.start()) << origin.lastError().toStdString();
        startSource();
        for (IcecastServer* edge : {&edge1, &edge2}) {
            edge->relayAllMountsOf(origin);
            ASSERT_TRUE(edge->start()) << edge->lastError().toStdString();
        }
        // Each edge's playlist names the mount on itself first, then on the other edge.
        edge1.putFile("listen/station", stationPlaylist({&edge1, &edge2}));
        edge2.putFile("listen/station", stationPlaylist({&edge2, &edge1}));
        ASSERT_TRUE(edgesRelay());
    }

    void startSource() {
        source = std::make_unique<IcecastSource>(origin, "/live.mp3", "audio/mpeg", m_audio, 4, "Test MP3");
        ASSERT_TRUE(source->start(10000));
        ASSERT_TRUE(origin.updateMetadata("/live.mp3", "Kelvora Band - First Light"));
    }
    // Both edges have taken the origin's mount (they look for new mounts every second).
    bool edgesRelay() {
        return waitUntil(
            [&] { return edge1.listeners("/live.mp3") >= 0 && edge2.listeners("/live.mp3") >= 0; }, 30000);
    }

    void play() {
        parts = std::make_unique<PlayerParts>(nullptr);
        player = &parts->session();
        QObject::connect(player, &PlayerSession::eventsRecorded, [this] {
            for (const PlayerEvent& event : player->takeEvents()) {
                if (event.kind == PlayerEvent::PlayStateChange)
                    states.push_back(event.value);
                else if (event.kind == PlayerEvent::StatusChange)
                    statuses << player->statusText();
            }
        });
        player->setURL(edge1.url("/listen/station"));
        ASSERT_TRUE(waitUntil([&] { return player->playState() == Playing; }, 20000)) << dump();
        watch = std::make_unique<SoundWatch>(&parts->engine());
        ASSERT_TRUE(waitUntil([&] { return watch->framesSince(0) > 8000; }, 20000));
        ASSERT_TRUE(waitUntil([&] { return attribute("Artist") == "Kelvora Band"; }, 20000)) << dump();
    }
    // Sound is back after the fault: well past the burst of the new connection.
    ::testing::AssertionResult soundsAgainAfter(qint64 faultMs) {
        const bool back = waitUntil(
            [&] { return player->playState() == Playing && watch->framesSince(faultMs) > 4 * 22050; }, 40000);
        if (!back)
            return ::testing::AssertionFailure() << dump();
        return ::testing::AssertionSuccess();
    }
    QString attribute(const QString& name) const {
        const auto item = player->currentMedia();
        return item ? item->getItemInfo(name) : QString();
    }
    int count(PlayState state) const {
        return static_cast<int>(std::count(states.begin(), states.end(), playStateCode(state)));
    }
    std::string dump() const {
        return QStringLiteral("state %1, statuses: %2")
            .arg(playStateCode(player->playState()))
            .arg(statuses.join(" | "))
            .toStdString();
    }

    IcecastServer origin;
    IcecastServer edge1;
    IcecastServer edge2;
    std::unique_ptr<IcecastSource> source;
    std::unique_ptr<PlayerParts> parts;
    PlayerSession* player = nullptr;
    std::unique_ptr<SoundWatch> watch;
    std::vector<int> states;
    QStringList statuses;
    QByteArray m_audio;
};

TEST_F(EdgeFailoverTest, LosingTheEdgeMovesToTheNextEdgeAndEveryEdgeGoneIsTriedInTurn) {
    play();
    ASSERT_EQ(edge1.listeners("/live.mp3"), 1);

    const qint64 killed = watch->now();
    edge1.stop(); // SIGKILL
    ASSERT_TRUE(soundsAgainAfter(killed));
    std::printf("[ gap ] edge killed: %lld ms of silence\n",
                static_cast<long long>(watch->gapAround(killed)));
    RecordProperty("edge_gap_ms", static_cast<int>(watch->gapAround(killed)));

    EXPECT_EQ(edge2.listeners("/live.mp3"), 1);
    EXPECT_EQ(count(Reconnecting), 1) << dump();
    EXPECT_EQ(count(Stopped), 0) << dump();
    EXPECT_EQ(statuses.filter(QRegularExpression("^Reconnecting: ")).size(), 1) << dump();
    // Still the station's item: its entry's attributes, and the stream's titles again.
    EXPECT_EQ(attribute("ADTYPE"), "none");
    EXPECT_EQ(attribute("AUTHOR"), "Test Station");
    EXPECT_TRUE(waitUntil([&] { return attribute("Artist") == "Kelvora Band"; }, 20000)) << dump();

    // Both edges gone: the tries go on, past the few quick ones, each on the next edge; the
    // first edge back plays.
    edge2.stop();
    ASSERT_TRUE(waitUntil([&] { return statuses.filter("Reconnecting in 4 s: ").size() == 1; }, 30000))
        << dump();
    const qint64 back = watch->now();
    ASSERT_TRUE(edge1.start()) << edge1.lastError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return edge1.listeners("/live.mp3") >= 0; }, 30000));
    ASSERT_TRUE(soundsAgainAfter(back));
    EXPECT_EQ(edge1.listeners("/live.mp3"), 1);
    EXPECT_EQ(count(Reconnecting), 2) << dump(); // one stretch of tries, over both edges
    EXPECT_EQ(count(Stopped), 0) << dump();
}

TEST_F(EdgeFailoverTest, TheEdgesFetchTheMountsAgainWhenTheOriginRestarts) {
    play();
    const qint64 killed = watch->now();
    source.reset();
    origin.stop(); // SIGKILL
    ASSERT_TRUE(origin.start()) << origin.lastError().toStdString();
    startSource();
    ASSERT_TRUE(edgesRelay());
    ASSERT_TRUE(soundsAgainAfter(killed));
    std::printf("[ gap ] origin restarted: %lld ms of silence\n",
                static_cast<long long>(watch->gapAround(killed)));
    RecordProperty("origin_gap_ms", static_cast<int>(watch->gapAround(killed)));
    EXPECT_EQ(count(Stopped), 0) << dump();
    EXPECT_EQ(attribute("ADTYPE"), "none");
}

} // namespace
