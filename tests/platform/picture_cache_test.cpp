// The kept covers: found by address, bounded in pictures and bytes, least recently used out
// first, and the addresses that gave nothing forgotten on demand.
#include "platform/PictureCache.h"

#include <gtest/gtest.h>

using namespace tunivox;

namespace {

QImage picture(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::red);
    return image;
}

TEST(PictureCache, KeepsTheMostRecentlyUsedWithinItsCount) {
    PictureCache cache(3, 1 << 30);
    cache.insert("a", picture(2));
    cache.insert("b", picture(3));
    cache.insert("c", picture(4));
    ASSERT_TRUE(cache.find("a").has_value()); // a is used: b is now the oldest
    cache.insert("d", picture(5));

    EXPECT_EQ(cache.count(), 3);
    EXPECT_FALSE(cache.find("b").has_value());
    EXPECT_EQ(cache.find("a")->size(), QSize(2, 2));
    EXPECT_EQ(cache.find("d")->size(), QSize(5, 5));
    EXPECT_EQ(cache.bytes(), (4 + 9 + 16 + 25 - 9) * 4);
}

TEST(PictureCache, KeepsWithinItsBytesAndNeverAPictureLargerThanThem) {
    const qint64 bound = picture(10).sizeInBytes() * 2; // two 10 x 10 pictures
    PictureCache cache(8, bound);
    cache.insert("a", picture(10));
    cache.insert("b", picture(10));
    cache.insert("c", picture(10));
    EXPECT_FALSE(cache.find("a").has_value());
    EXPECT_EQ(cache.bytes(), bound);

    cache.insert("huge", picture(20));
    EXPECT_FALSE(cache.find("huge").has_value());
    EXPECT_EQ(cache.count(), 2); // what was kept stays

    cache.insert("b", picture(1)); // a new picture for a kept address replaces the old one
    EXPECT_EQ(cache.find("b")->size(), QSize(1, 1));
    EXPECT_EQ(cache.bytes(), picture(10).sizeInBytes() + picture(1).sizeInBytes());
}

TEST(PictureCache, RemembersAddressesThatGaveNothingUntilForgotten) {
    PictureCache cache;
    cache.insert("missing", QImage());
    cache.insert("there", picture(4));
    ASSERT_TRUE(cache.find("missing").has_value());
    EXPECT_TRUE(cache.find("missing")->isNull());
    EXPECT_EQ(cache.bytes(), picture(4).sizeInBytes());

    cache.forgetFailures();
    EXPECT_FALSE(cache.find("missing").has_value());
    EXPECT_TRUE(cache.find("there").has_value());
}

} // namespace
