// Item attributes: case-insensitive lookup, listing in arrival order with the source's
// spelling, and the merge rule that lays what a stream announces over its entry.
#include "platform/StreamText.h"
#include "player/core/MediaAttributes.h"

#include <gtest/gtest.h>

using namespace tunivox;

namespace {

std::vector<std::pair<QString, QString>> listing(const MediaAttributes& attributes) {
    std::vector<std::pair<QString, QString>> out;
    for (int i = 0; i < attributes.count(); ++i)
        out.emplace_back(attributes.nameAt(i), attributes.valueAt(i));
    return out;
}

using Listing = std::vector<std::pair<QString, QString>>;

TEST(MediaAttributes, AnItemKeepsABoundedNumberOfNamesAndStillTakesNewValues) {
    // Ten thousand comments, as a hostile Ogg stream may carry: the first names are kept.
    MediaAttributes comments;
    for (int i = 0; i < 10000; ++i)
        comments.set(QStringLiteral("COMMENT%1").arg(i), QStringLiteral("value"));
    ASSERT_EQ(comments.count(), MediaAttributes::kMaxNames);
    EXPECT_EQ(comments.nameAt(MediaAttributes::kMaxNames - 1),
              QStringLiteral("COMMENT%1").arg(MediaAttributes::kMaxNames - 1));
    comments.set("comment0", "new");
    EXPECT_EQ(comments.value("COMMENT0"), "new");

    MediaAttributes entry; // the entry's own attributes stay when a full set is laid over
    entry.set("TITLE", "Entry");
    entry.merge(comments);
    EXPECT_EQ(entry.count(), MediaAttributes::kMaxNames);
    EXPECT_EQ(entry.value("TITLE"), "Entry");
}

TEST(MediaAttributes, LookupIgnoresCaseAndListingKeepsSpellingAndOrder) {
    MediaAttributes a;
    a.set("ADTYPE", "none");
    a.set("Artist", "Narayan Gopal");
    a.set("TITLE", "Euta Manchhe");
    EXPECT_EQ(a.value("adtype"), "none");
    EXPECT_EQ(a.value("ARTIST"), "Narayan Gopal");
    EXPECT_TRUE(a.contains("title"));
    EXPECT_FALSE(a.contains("ALBUM"));
    EXPECT_EQ(a.value("ALBUM"), "");
    EXPECT_EQ(listing(a),
              (Listing{{"ADTYPE", "none"}, {"Artist", "Narayan Gopal"}, {"TITLE", "Euta Manchhe"}}));

    // An existing name in another case takes the new value and keeps its place and spelling.
    a.set("artist", "Ani Choying");
    EXPECT_EQ(listing(a),
              (Listing{{"ADTYPE", "none"}, {"Artist", "Ani Choying"}, {"TITLE", "Euta Manchhe"}}));

    // An empty value is still an attribute the item has.
    a.set("ALBUM", "");
    EXPECT_TRUE(a.contains("album"));
    EXPECT_EQ(a.count(), 4);
}

TEST(MediaAttributes, StreamDetailsAreLaidOverTheEntry) {
    // A live station served as a one-entry ASX: the entry's ADTYPE stays while TITLE and
    // Artist follow the stream.
    MediaAttributes entry;
    entry.set("AUTHOR", "Radio Nepal");
    entry.set("ADTYPE", "none");
    entry.set("TITLE", "Radio Nepal live");

    MediaAttributes stream;
    stream.set("icy-name", "Radio Nepal");
    stream.set("Artist", "Phatteman");
    stream.set("Title", "Jaun Bhanchhu");

    MediaAttributes item = entry;
    item.merge(stream);
    EXPECT_EQ(listing(item), (Listing{{"AUTHOR", "Radio Nepal"},
                                      {"ADTYPE", "none"},
                                      {"TITLE", "Jaun Bhanchhu"},
                                      {"icy-name", "Radio Nepal"},
                                      {"Artist", "Phatteman"}}));

    // Merging is order-sensitive: the entry over the stream would win instead.
    MediaAttributes reversed = stream;
    reversed.merge(entry);
    EXPECT_EQ(reversed.value("TITLE"), "Radio Nepal live");
    EXPECT_FALSE(item == reversed);

    MediaAttributes same = entry;
    same.merge(MediaAttributes());
    EXPECT_TRUE(same == entry);
}

// A playlist entry's title stays when the stream announces an empty one (its first
// StreamTitle, again after every reconnect); a name the entry lacks still arrives, empty.
TEST(MediaAttributes, AnEmptyValueLaidOverLeavesTheEntrysValue) {
    MediaAttributes entry;
    entry.set("TITLE", "Zoo Playlist Station");
    entry.set("Artist", "");

    MediaAttributes stream;
    stream.set("title", "");
    stream.set("StreamTitle", "");
    stream.set("Artist", "Zoo Band");

    MediaAttributes item = entry;
    item.merge(stream);
    EXPECT_EQ(listing(item),
              (Listing{{"TITLE", "Zoo Playlist Station"}, {"Artist", "Zoo Band"}, {"StreamTitle", ""}}));

    MediaAttributes titled;
    titled.set("TITLE", "Song");
    item.merge(titled);
    EXPECT_EQ(item.value("TITLE"), "Song");
}

// What a hostile stream announces is cut where it enters, names and values alike.
TEST(MediaAttributes, HostileTextIsBoundedOnEntry) {
    const QString megabyte(1 << 20, QLatin1Char('x'));
    MediaAttributes a;
    a.set("TITLE", megabyte);
    a.set(megabyte, "v");
    EXPECT_EQ(a.value("title"), boundedStreamText(megabyte));
    EXPECT_LE(a.value("title").size(), MaxStreamTextLength);
    EXPECT_EQ(a.nameAt(1), boundedStreamText(megabyte));
    a.set("title", megabyte + "y"); // replacing a value bounds it too
    EXPECT_EQ(a.value("TITLE").size(), MaxStreamTextLength);
}

} // namespace
