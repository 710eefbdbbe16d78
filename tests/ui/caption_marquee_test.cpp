// The caption's now-playing line, tick by tick.
#include "ui/core/CaptionMarquee.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace tunivox;

namespace {
QStringList run(CaptionMarquee& marquee, const QString& line, bool minimised, int ticks) {
    QStringList shown;
    for (int i = 0; i < ticks; ++i)
        shown << marquee.tick(line, minimised).value_or(QStringLiteral("<none>"));
    return shown;
}
} // namespace

TEST(CaptionMarquee, NoLineLeavesTheCaptionAlone) {
    CaptionMarquee marquee;
    EXPECT_FALSE(marquee.tick(QString(), true).has_value());
    EXPECT_FALSE(marquee.tick(QString(), false).has_value());
    EXPECT_EQ(marquee.m_ScrollPos, 0);
}

TEST(CaptionMarquee, ShortLineScrollsAndShowsTheWholeLineTwiceAtEachWrap) {
    CaptionMarquee marquee;
    // The position runs 0, 1, 2, 3. At 3, the line's length, the tick shows the whole line and
    // returns to 0, so the next tick shows it whole again.
    EXPECT_EQ(run(marquee, QStringLiteral("abc"), true, 9),
              (QStringList{"abc", "bc", "c", "abc", "abc", "bc", "c", "abc", "abc"}));
}

TEST(CaptionMarquee, OneCharacterLineShowsOnEveryTick) {
    CaptionMarquee marquee;
    QList<int> positions;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(marquee.tick(QStringLiteral("x"), true), QStringLiteral("x"));
        positions << marquee.m_ScrollPos;
    }
    // Position 1 is already past the only character, so every second tick wraps.
    EXPECT_EQ(positions, (QList<int>{1, 0, 1, 0}));
}

TEST(CaptionMarquee, NewShorterLineMidScrollWrapsToTheWholeNewLine) {
    CaptionMarquee marquee;
    run(marquee, QStringLiteral("a long now-playing line"), true, 6);
    ASSERT_EQ(marquee.m_ScrollPos, 6);
    // Position 6 lies beyond the three characters of the new line, so this tick wraps to 0 and
    // scrolling starts afresh.
    EXPECT_EQ(marquee.tick(QStringLiteral("new"), true), QStringLiteral("new"));
    EXPECT_EQ(marquee.m_ScrollPos, 0);
    EXPECT_EQ(marquee.tick(QStringLiteral("new"), true), QStringLiteral("new"));
    EXPECT_EQ(marquee.tick(QStringLiteral("new"), true), QStringLiteral("ew"));
}

TEST(CaptionMarquee, RestoredWindowShowsTheWholeLineAndKeepsThePosition) {
    CaptionMarquee marquee;
    run(marquee, QStringLiteral("abcdef"), true, 3);
    EXPECT_EQ(marquee.tick(QStringLiteral("abcdef"), false), QStringLiteral("abcdef"));
    EXPECT_EQ(marquee.m_ScrollPos, 3);
    // The tick with the window restored did not move the position, so scrolling resumes at 3,
    // where "def" begins.
    EXPECT_EQ(marquee.tick(QStringLiteral("abcdef"), true), QStringLiteral("def"));
}
