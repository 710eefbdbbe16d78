// The error box falling quiet for the rest of a tune: which errors still show a box, what
// the quiet ones answer, the one notice, and a new tune starting afresh.
#include "platform/QuietingErrorBox.h"

#include <QStringList>
#include <deque>
#include <gtest/gtest.h>
#include <vector>

using namespace tunivox;

namespace {

const QString Title = QStringLiteral("TiveloTunivox: Error in Subroutine GetInfo ");
const QString Overflow = QStringLiteral("Error # 6 - Overflow\r\nOccurred in GetInfo.");
const QString NotSet =
    QStringLiteral("Error # 91 - Object variable or With block variable not set\r\nOccurred in GetInfo.");

struct Ask {
    QString message;    // the error asked about; empty: a new tune begins here
    BoxAnswer given;    // what the user answers, if a box is shown
    bool boxShown;      // whether the user sees a box
    BoxAnswer answered; // what the trap is told
};

struct QuietCase {
    const char* name;
    std::vector<Ask> asks;
};

class QuietTest : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietTest, BoxesAndAnswers) {
    std::deque<BoxAnswer> script;
    for (const Ask& ask : GetParam().asks)
        if (ask.boxShown)
            script.push_back(ask.given);
    QStringList shown;
    QStringList notices;
    QuietingErrorBox quieting(
        [&](const QString& title, const QString& message) {
            EXPECT_EQ(title, Title);
            shown << message;
            const BoxAnswer answer = script.front();
            script.pop_front();
            return answer;
        },
        [&](const QString& text) { notices << text; });
    const ErrorBox box = quieting.box();
    QStringList expectedShown;
    int step = 0;
    for (const Ask& ask : GetParam().asks) {
        SCOPED_TRACE(step++);
        if (ask.message.isEmpty()) {
            quieting.newTune();
            continue;
        }
        if (ask.boxShown)
            expectedShown << ask.message;
        EXPECT_EQ(box(Title, ask.message), ask.answered);
        EXPECT_EQ(shown, expectedShown);
    }
    const bool quieted = std::any_of(GetParam().asks.begin(), GetParam().asks.end(),
                                     [](const Ask& ask) { return !ask.message.isEmpty() && !ask.boxShown; });
    EXPECT_EQ(notices.size(), quieted ? 1 : 0) << notices.join('|').toStdString();
    if (quieted) {
        EXPECT_TRUE(notices[0].startsWith(QStringLiteral("Error # "))) << notices[0].toStdString();
    }
}

using A = BoxAnswer;
INSTANTIATE_TEST_SUITE_P(Cases, QuietTest,
                         ::testing::Values(QuietCase{"repeatAnsweredAsBefore",
                                                     {{Overflow, A::Ignore, true, A::Ignore},
                                                      {Overflow, A::Ignore, false, A::Ignore},
                                                      {Overflow, A::Ignore, false, A::Ignore}}},
                                           QuietCase{"repeatedRetryGoesOn",
                                                     {{Overflow, A::Retry, true, A::Retry},
                                                      {Overflow, A::Retry, false, A::Ignore}}},
                                           QuietCase{"anotherErrorStillShows",
                                                     {{Overflow, A::Ignore, true, A::Ignore},
                                                      {NotSet, A::Retry, true, A::Retry}}},
                                           QuietCase{"afterAbortNothingShows",
                                                     {{Overflow, A::Abort, true, A::Abort},
                                                      {NotSet, A::Ignore, false, A::Abort},
                                                      {Overflow, A::Ignore, false, A::Abort}}},
                                           QuietCase{"newTuneStartsAfresh",
                                                     {{Overflow, A::Abort, true, A::Abort},
                                                      {Overflow, A::Abort, false, A::Abort},
                                                      {QString(), A::Abort, false, A::Abort},
                                                      {Overflow, A::Ignore, true, A::Ignore}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tune that begins while the box is open (its event loop runs the tuning) is not the
// tune the user answered Abort for.
TEST(QuietingErrorBox, AbortAnsweredForAnEarlierTuneDoesNotQuietTheNewOne) {
    QuietingErrorBox* quietingPtr = nullptr;
    int boxes = 0;
    QuietingErrorBox quieting(
        [&](const QString&, const QString&) {
            if (++boxes == 1)
                quietingPtr->newTune();
            return BoxAnswer::Abort;
        },
        {});
    quietingPtr = &quieting;
    const ErrorBox box = quieting.box();
    EXPECT_EQ(box(Title, Overflow), BoxAnswer::Abort);
    EXPECT_EQ(box(Title, Overflow), BoxAnswer::Abort);
    EXPECT_EQ(boxes, 2);
}

} // namespace
