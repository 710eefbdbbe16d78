// The schedule of tries after a live stream breaks off, on a clock and a chance of the test's
// own: the pauses, their cap and jitter, the half-hour bound, the quick tries of a stream
// that never played, short plays that do not end an outage, and the decoder's fresh connections.
#include "player/core/ReconnectPlan.h"

#include <gtest/gtest.h>
#include <vector>

using namespace tunivox;

namespace {

struct Fixture {
    qint64 now = 0;
    double chance = 0;
    ReconnectPlan plan{[this] { return now; }, [this] { return chance; }};

    // The stream broke off or a try failed: the pause, the clock moved past it.
    int failAndWait() {
        const int delay = plan.nextDelayMs();
        if (delay > 0)
            now += delay;
        return delay;
    }
};

TEST(ReconnectPlan, PausesDoubleFromAQuarterSecondToHalfAMinuteLessTheirJitter) {
    const struct {
        int attempt;
        double chance;
        int delayMs;
    } cases[] = {
        {1, 0, 250},     {2, 0, 500},      {3, 0, 1000},   {7, 0, 16000},   {8, 0, 30000},
        {9, 0, 30000},   {1000, 0, 30000}, {1, 0.5, 225},  {8, 0.5, 27000}, {8, 0.999, 24006},
        {8, 1.0, 24000}, {0, 0, 250},      {-5, 0.3, 235}, {8, 7.0, 24000}, {8, -1.0, 30000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReconnectPlan::delayMs(c.attempt, c.chance), c.delayMs)
            << "attempt " << c.attempt << ", chance " << c.chance;
}

TEST(ReconnectPlan, AStreamThatPlayedIsTriedForHalfAnHourThenGivenUp) {
    Fixture f;
    f.plan.played();
    f.now += 60000;
    std::vector<int> delays;
    int delay = 0;
    while ((delay = f.failAndWait()) > 0 && delays.size() < 1000)
        delays.push_back(delay);
    EXPECT_EQ(delay, -1);
    ASSERT_GE(delays.size(), 8u);
    EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + 8),
              (std::vector<int>{250, 500, 1000, 2000, 4000, 8000, 16000, 30000}));
    // Every try after the ramp half a minute apart, until 30 minutes have passed.
    const qint64 ramp = 250 + 500 + 1000 + 2000 + 4000 + 8000 + 16000;
    EXPECT_EQ(delays.size(), 7 + static_cast<size_t>((ReconnectPlan::kGiveUpAfterMs - ramp + 29999) / 30000));
    EXPECT_GE(f.now - 60000, ReconnectPlan::kGiveUpAfterMs);
    EXPECT_LT(f.now - 60000, ReconnectPlan::kGiveUpAfterMs + 30000);
}

TEST(ReconnectPlan, AStreamThatNeverPlayedHasItsFewQuickTries) {
    Fixture f;
    std::vector<int> delays;
    for (int delay; (delay = f.failAndWait()) > 0;)
        delays.push_back(delay);
    EXPECT_EQ(delays, (std::vector<int>{250, 500, 1000, 2000, 4000}));
    // Given up, the count starts again (a retry of the same entry by the user).
    EXPECT_EQ(f.plan.nextDelayMs(), 250);
}

TEST(ReconnectPlan, ShortPlaysDoNotEndTheOutageASteadyPlayDoes) {
    Fixture f;
    f.plan.played();
    f.now += 100000;
    for (int i = 0; i < 4; ++i) { // a moment of play after each try
        f.failAndWait();
        f.plan.played();
        f.now += ReconnectPlan::kSteadyPlayMs - 1;
    }
    EXPECT_EQ(f.plan.tries(), 4);
    EXPECT_EQ(f.plan.nextDelayMs(), 4000); // the fifth try, not the first again
    // Short plays on and on: the outage, counted from the first drop, runs out.
    f.now = 100000 + ReconnectPlan::kGiveUpAfterMs;
    f.plan.played();
    f.now += 1000;
    EXPECT_EQ(f.plan.nextDelayMs(), -1);

    Fixture steady;
    steady.plan.played();
    steady.failAndWait();
    steady.failAndWait();
    steady.plan.played();
    steady.now += ReconnectPlan::kSteadyPlayMs;
    EXPECT_EQ(steady.plan.nextDelayMs(), 250); // a new outage
    EXPECT_EQ(steady.plan.tries(), 1);
}

TEST(ReconnectPlan, ADecoderThatFailsBeforeTheFirstPlayGetsFourFreshConnectionsAfterGrowingPauses) {
    Fixture f;
    std::vector<int> delays;
    for (int delay; (delay = f.plan.nextDecoderDelayMs()) > 0 && delays.size() < 10;)
        delays.push_back(delay);
    EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 4000, 8000}));
    EXPECT_EQ(f.plan.nextDecoderDelayMs(), -1);
    f.plan.reset(); // the next entry
    EXPECT_EQ(f.plan.nextDecoderDelayMs(), 1000);
    f.plan.played(); // after it played, a decoder error is a drop instead
    EXPECT_EQ(f.plan.nextDecoderDelayMs(), -1);
    EXPECT_TRUE(f.plan.hasPlayed());
    f.plan.reset();
    EXPECT_FALSE(f.plan.hasPlayed());
}

} // namespace
