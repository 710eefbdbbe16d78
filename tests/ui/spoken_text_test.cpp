// What a screen reader is given to speak for a new title: the label's lines that have a
// value, on one line.
#include "ui/core/SpokenText.h"

#include <gtest/gtest.h>

using namespace tunivox;

TEST(SpokenNowPlaying, TheLinesWithAValueJoinedWithCommas) {
    const QChar fsi(0x2068), pdi(0x2069);
    const struct {
        QString label;
        QString spoken;
    } cases[] = {
        {QStringLiteral(
             "Title: Phewa Lake\r\nArtist: Pokhara Strings\r\nAlbum: Nepali Dhun\r\nAuthor: Kelvora\r\n"),
         QStringLiteral("Title: Phewa Lake, Artist: Pokhara Strings, Album: Nepali Dhun, Author: Kelvora")},
        // No album, no author: their lines are left out, isolated or not.
        {QStringLiteral("Title: ") + fsi + QStringLiteral("Ident") + pdi +
             QStringLiteral("\nArtist: BBC\nAlbum: ") + fsi + pdi + QStringLiteral("\nAuthor: \n"),
         QStringLiteral("Title: ") + fsi + QStringLiteral("Ident") + pdi + QStringLiteral(", Artist: BBC")},
        // A colon inside a value keeps the line.
        {QStringLiteral("Title: Live: 10:30 news\n"), QStringLiteral("Title: Live: 10:30 news")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spokenNowPlaying(c.label), c.spoken) << c.label.toStdString();
}
