// When pointing at a station gets it ready: which events prepare, what drops a preparation,
// and the bounds.
#include "app/core/TuneIntent.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tunivox;
using Action = TuneIntent::Action;
using Decision = TuneIntent::Decision;

namespace {

// Drives TuneIntent with scripted events and made-up times, so no real waiting or window is
// needed. Each Case is a list of Steps; apply() turns a step into one call on the intent, and the
// decision that comes back is compared with the expected one. State carries over from step to step
// within a case, so the order of steps is part of what is tested. Two separate tests cover the
// limit per minute and the time of the next check.
enum class Event { Press, Key, Restore, Check, Tune, Stop };

// Some events ignore fields: Check and Stop take no row and carry -1, while Restore, Tune and Stop
// pass no time on.
struct Step {
    Event event;
    int row;
    qint64 atMs;
    Decision expected;
};

struct Case {
    std::string name;
    std::vector<Step> steps;
};

constexpr Decision kNone{};
Decision prepare(int row) {
    return {Action::Prepare, row};
}
Decision drop(int row) {
    return {Action::Drop, row};
}

Decision apply(TuneIntent& intent, const Step& step) {
    switch (step.event) {
    case Event::Press:
        return intent.pressed(step.row, step.atMs);
    case Event::Key:
        return intent.keyboardSelected(step.row, step.atMs);
    case Event::Restore:
        // restored() takes no row and returns no decision, so the 12 in the restore case only
        // documents the step, and its expected value has to be kNone.
        intent.restored();
        return {};
    case Event::Check:
        return intent.check(step.atMs);
    case Event::Tune:
        return intent.tuned(step.row);
    case Event::Stop:
        intent.stopped();
        return {};
    }
    return {};
}

const char* name(Action action) {
    switch (action) {
    case Action::None:
        return "none";
    case Action::Prepare:
        return "prepare";
    case Action::Drop:
        return "drop";
    }
    return "?";
}

class TuneIntentCases : public ::testing::TestWithParam<Case> {};

TEST_P(TuneIntentCases, DecidesEachStep) {
    TuneIntent intent;
    int index = 0;
    // One intent serves the whole case. A mismatch does not stop the loop, so later steps still
    // run and may fail as a result of the first; read the lowest step index first.
    for (const Step& step : GetParam().steps) {
        const Decision got = apply(intent, step);
        EXPECT_EQ(got, step.expected)
            << "step " << index << ": got " << name(got.action) << " " << got.row << ", expected "
            << name(step.expected.action) << " " << step.expected.row;
        ++index;
    }
}

// Times are in milliseconds and a keyboard selection must rest for 150. A key at 1000 gives
// nothing at 1149 and prepares at 1150. In the sweep each key restarts the rest, so the last one
// at 120 is ready at 270, not at 150. A press prepares at once, without a Check.
const Case kCases[] = {
    {"PressPreparesTheRowAndTheSecondPressAddsNothing",
     {{Event::Press, 7, 0, prepare(7)}, {Event::Press, 7, 150, kNone}, {Event::Tune, 7, 150, kNone}}},
    {"PressOnThePlayingRowPreparesNothingAndDropsAnother",
     {{Event::Press, 3, 0, prepare(3)},
      {Event::Tune, 3, 150, kNone},
      {Event::Press, 3, 5000, kNone},
      {Event::Press, 9, 6000, prepare(9)},
      {Event::Press, 3, 7000, drop(9)}}},
    {"KeyboardSelectionPreparesOnceItRests",
     {{Event::Key, 4, 1000, kNone},
      {Event::Check, -1, 1149, kNone},
      {Event::Check, -1, 1150, prepare(4)},
      {Event::Check, -1, 1400, kNone}}},
    {"ArrowKeysSweepingTheListPrepareOnlyWhereTheyStop",
     {{Event::Key, 1, 0, kNone},
      {Event::Key, 2, 60, kNone},
      {Event::Key, 3, 120, kNone},
      {Event::Check, -1, 150, kNone},
      {Event::Check, -1, 269, kNone},
      {Event::Check, -1, 270, prepare(3)}}},
    {"ANewerSelectionDropsTheOlderPreparationAtOnce",
     {{Event::Press, 5, 0, prepare(5)}, {Event::Key, 6, 500, drop(5)}, {Event::Check, -1, 650, prepare(6)}}},
    {"TheRestoredRowAtStartUpPreparesNothing",
     {{Event::Restore, 12, 0, kNone},
      {Event::Check, -1, 1000, kNone},
      {Event::Press, 12, 2000, prepare(12)}}},
    {"APressCutsAKeyboardRestShort",
     {{Event::Key, 2, 0, kNone}, {Event::Press, 8, 50, prepare(8)}, {Event::Check, -1, 150, kNone}}},
    {"KeyboardSelectionOfThePlayingRowPreparesNothing",
     {{Event::Tune, 10, 0, kNone}, {Event::Key, 10, 100, kNone}, {Event::Check, -1, 400, kNone}}},
    {"TuningAnotherRowDropsThePreparedOne",
     {{Event::Press, 1, 0, prepare(1)}, {Event::Tune, 2, 100, drop(1)}, {Event::Press, 1, 200, prepare(1)}}},
    {"AfterStopThePreviouslyPlayingRowCanBePrepared",
     {{Event::Tune, 4, 0, kNone}, {Event::Stop, -1, 10, kNone}, {Event::Press, 4, 20, prepare(4)}}},
    {"APressOnNoRowDropsWhatWasPrepared",
     {{Event::Press, 4, 0, prepare(4)}, {Event::Press, -1, 10, drop(4)}}},
};

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Steps, TuneIntentCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Preparations at 0, 1000 and 2000 use up the limit of three. The press at 3000 can only drop row
// 3, and at 59999 nothing is left to drop. At 60000 the one made at 0 no longer counts, so row 5
// is prepared; at 60500 those from 1000, 2000 and 60000 fill the limit again.
TEST(TuneIntent, PreparesAtMostTheLimitInAnyMinute) {
    TuneIntent intent({.restMs = 150, .perMinute = 3});
    EXPECT_EQ(intent.pressed(1, 0), prepare(1));
    EXPECT_EQ(intent.pressed(2, 1000), prepare(2));
    EXPECT_EQ(intent.pressed(3, 2000), prepare(3));
    // Over the bound the user has still moved on: what was prepared for row 3 goes.
    EXPECT_EQ(intent.pressed(4, 3000), drop(3));
    EXPECT_EQ(intent.pressed(5, 59999), kNone);
    // A minute after the first preparation, one more is allowed.
    EXPECT_EQ(intent.pressed(5, 60000), prepare(5));
    EXPECT_EQ(intent.pressed(6, 60500), drop(5));
}

// The next check is due at selection time plus the rest, 1000 + 150 = 1150, and -1 means none is
// due. The press at 1100 prepares the row itself, so the pending check must go.
TEST(TuneIntent, SaysWhenToCheckARestingSelection) {
    TuneIntent intent;
    EXPECT_EQ(intent.nextCheckAt(), -1);
    intent.keyboardSelected(3, 1000);
    EXPECT_EQ(intent.nextCheckAt(), 1150);
    intent.pressed(3, 1100);
    EXPECT_EQ(intent.nextCheckAt(), -1);
    EXPECT_EQ(intent.preparedRow(), 3);
}

} // namespace
