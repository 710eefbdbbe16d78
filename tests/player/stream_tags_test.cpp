/*
 * Checks how the tags read from a stream become the attributes of a playlist item. Each row of one
 * table gives a list of tags and the full set of attributes expected from it. The rows run through
 * attributesFromTags() independently, so a new rule needs only a new row.
 */
#include "player/core/StreamTags.h"

#include <gtest/gtest.h>

using namespace tunivox;

TEST(StreamTags, BecomeItemAttributes) {
    struct Case {
        const char* what;
        // Order matters here: of two tags that give the same attribute, the later one with a value
        // wins, as the date row shows.
        std::vector<StreamTag> tags;
        std::vector<std::pair<const char*, const char*>> expected; // every attribute, in any order
    };
    // In the extended comments the text before "=" is the key and the rest the value, trimmed:
    // "LYRICIST[eng]= Someone " gives LYRICIST and "Someone". Entries with no key or no "=" give
    // nothing, and a value of blanks counts as empty.
    const Case cases[] = {
        {"the three shown ones under their own names",
         {{"title", {"First Light"}}, {"artist", {"Kelvora Band"}}, {"album", {"Dawn"}}},
         {{"TITLE", "First Light"}, {"Artist", "Kelvora Band"}, {"ALBUM", "Dawn"}}},
        {"comments under their comment keys, several values joined",
         {{"genre", {"Folk", "Pop"}}, {"album-artist", {"Various"}}, {"beats-per-minute", {"120"}}},
         {{"GENRE", "Folk; Pop"}, {"ALBUMARTIST", "Various"}, {"BPM", "120"}}},
        {"date and date-time both give DATE, the later one kept",
         {{"date", {"2009"}}, {"datetime", {"2009-05-01"}}},
         {{"DATE", "2009-05-01"}}},
        {"extended comments under their own key, a language suffix dropped",
         {{"extended-comment", {"MOOD=calm", "LYRICIST[eng]= Someone ", "=nokey", "novalue", ""}}},
         {{"MOOD", "calm"}, {"LYRICIST", "Someone"}}},
        {"a language suffix after a blank dropped with the blank",
         {{"extended-comment", {"LYRICIST [eng]=Someone"}}},
         {{"LYRICIST", "Someone"}}},
        {"an empty extended comment leaves what an earlier tag gave",
         {{"title", {"First Light"}}, {"extended-comment", {"TITLE=", "title= "}}},
         {{"TITLE", "First Light"}}},
        {"tags that are not comments and empty values left out",
         {{"audio-codec", {"MPEG-1 Layer 3"}}, {"bitrate", {"128000"}}, {"image", {""}}, {"title", {"", ""}}},
         {}},
        {"a title naming its artist, with no artist tag, split as a StreamTitle is",
         {{"title", {"Zoo Band - Night Song"}}, {"album", {"Live"}}},
         {{"TITLE", "Night Song"}, {"Artist", "Zoo Band"}, {"ALBUM", "Live"}}},
        {"a title with a separator and an artist tag kept whole",
         {{"title", {"Part One - Part Two"}}, {"artist", {"Zoo Band"}}},
         {{"TITLE", "Part One - Part Two"}, {"Artist", "Zoo Band"}}},
        {"no tags", {}, {}},
    };
    for (const Case& c : cases) {
        const MediaAttributes attributes = attributesFromTags(c.tags);
        // The lookups below can't notice an attribute that should not be there; the count does.
        // For rows that expect nothing it is the whole check.
        EXPECT_EQ(attributes.count(), static_cast<int>(c.expected.size())) << c.what;
        for (const auto& [name, value] : c.expected)
            EXPECT_EQ(attributes.value(QString::fromLatin1(name)), QString::fromUtf8(value))
                << c.what << ": " << name;
    }
}
