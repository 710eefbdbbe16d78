// ICY metadata: block parsing, StreamTitle splitting and de-interleaving a stream that
// carries metadata every `metaint` bytes, at any chunking.
#include "player/core/IcyMetadata.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace tunivox;

namespace {

// EXPECT rather than ASSERT, since ASSERT needs a void function. When the file can't be opened,
// the empty bytes go back to the caller, whose size check then ends the test.
QByteArray icyFixture() {
    QFile file(QStringLiteral(TUNIVOX_TEST_DATA "/gstreamer/tests/check/elements/icydemux/ICY_DATA.bin"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(IcyMetadata, BlockValues) {
    const struct {
        const char* name;
        // Padded blocks need an explicit size, because a QByteArray made from a plain literal
        // stops at the first NUL: 21 characters of text and 7 NULs make the 28 of that case.
        QByteArray block;
        const char* title;
        const char* url;
    } cases[] = {
        {"plain", "StreamTitle='Artist - Song';StreamUrl='http://x/y';", "Artist - Song", "http://x/y"},
        {"quotes and semicolons inside", "StreamTitle='Guns N' Roses - Don't Cry';StreamUrl='';",
         "Guns N' Roses - Don't Cry", ""},
        {"semicolon inside", "StreamTitle='A;B';C';StreamUrl='u';", "A;B';C", "u"},
        {"nul padding", QByteArray("StreamTitle='Padded';\0\0\0\0\0\0\0", 28), "Padded", ""},
        {"no final semicolon", "StreamTitle='Open'", "Open", ""},
        {"cut off", "StreamTitle='Cut of", "Cut of", ""},
        {"empty title", "StreamTitle='';", "", ""},
        {"blanks between pairs", "StreamTitle='a - b'; StreamUrl='http://h/';  ", "a - b", "http://h/"},
        {"utf-8", "StreamTitle='\xE0\xA4\xA8\xE0\xA5\x87\xE0\xA4\xAA\xE0\xA4\xBE\xE0\xA4\xB2';",
         "\xE0\xA4\xA8\xE0\xA5\x87\xE0\xA4\xAA\xE0\xA4\xBE\xE0\xA4\xB2", ""},
        {"latin-1", "StreamTitle='Caf\xE9';", "Caf\xC3\xA9", ""},
    };
    for (const auto& c : cases) {
        const MediaAttributes attributes = parseIcyMetadata(c.block);
        EXPECT_EQ(attributes.value("StreamTitle"), QString::fromUtf8(c.title)) << c.name;
        // Cases without a StreamUrl expect "", which an absent attribute also compares equal to.
        EXPECT_EQ(attributes.value("StreamUrl"), QString::fromUtf8(c.url)) << c.name;
    }

    const MediaAttributes keys = parseIcyMetadata("StreamTitle='t';StreamUrl='u';adw_ad='true';");
    ASSERT_EQ(keys.count(), 3);
    EXPECT_EQ(keys.nameAt(0), "StreamTitle");
    EXPECT_EQ(keys.nameAt(2), "adw_ad");
    // Names keep the case they came in, but lookup ignores it.
    EXPECT_EQ(keys.value("ADW_AD"), "true");

    EXPECT_EQ(parseIcyMetadata(QByteArray(32, '\0')).count(), 0);
    EXPECT_EQ(parseIcyMetadata("garbage without pairs").count(), 0);
}

TEST(IcyMetadata, StreamTitleSplitsAtFirstSeparator) {
    const struct {
        const char* streamTitle;
        const char* artist; // nullptr: no Artist attribute
        const char* title;
    } cases[] = {
        {"Narayan Gopal - Euta Manchhe", "Narayan Gopal", "Euta Manchhe"},
        {"A - B - C", "A", "B - C"},
        {"Just a title", nullptr, "Just a title"},
        {"Hyphen-no-spaces", nullptr, "Hyphen-no-spaces"},
        {"", nullptr, ""},
    };
    for (const auto& c : cases) {
        const MediaAttributes a = attributesFromStreamTitle(QString::fromUtf8(c.streamTitle));
        EXPECT_EQ(a.contains("Artist"), c.artist != nullptr) << c.streamTitle;
        // The attribute's absence was checked above; an empty Artist would fail there.
        if (c.artist) {
            EXPECT_EQ(a.value("Artist"), c.artist) << c.streamTitle;
        }
        EXPECT_EQ(a.value("TITLE"), c.title) << c.streamTitle;
        EXPECT_EQ(a.value("StreamTitle"), QString::fromUtf8(c.streamTitle));
    }
    const MediaAttributes a = attributesFromStreamTitle("X - Y");
    ASSERT_EQ(a.count(), 3);
    EXPECT_EQ(a.nameAt(0), "Artist");
    EXPECT_EQ(a.nameAt(1), "TITLE");
}

TEST(IcyDeinterleaver, CorpusStreamAtEveryChunkBoundary) {
    const QByteArray stream = icyFixture();
    // The 49 bytes are 8 of audio, a length byte, a 32-byte block and 8 of audio.
    ASSERT_EQ(stream.size(), 49);
    // Cut 0 and cut 49 each feed one empty chunk. Cut 9 falls between the length byte and its
    // block, cuts 10 to 40 inside the block, so state must carry over from one feed to the next.
    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        IcyDeinterleaver icy(8);
        auto first = icy.feed(QByteArrayView(stream).first(cut));
        auto second = icy.feed(QByteArrayView(stream).sliced(cut));
        EXPECT_EQ(first.audio + second.audio, "aaaaaaaabbbbbbbb") << "cut at " << cut;
        std::vector<QByteArray> blocks = first.metadata;
        blocks.insert(blocks.end(), second.metadata.begin(), second.metadata.end());
        ASSERT_EQ(blocks.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(blocks[0].size(), 32);
        EXPECT_EQ(parseIcyMetadata(blocks[0]).value("StreamTitle"), "Test metadata");
    }
}

TEST(IcyDeinterleaver, ByteAtATimeWithEmptyBlocksAndReset) {
    // Two intervals: an empty block (length 0) then a real one.
    const QByteArray meta = "StreamTitle='Two';";
    QByteArray padded = meta;
    padded.resize(32, '\0');
    // The lone NUL is a counted QByteArray, as a literal would end there. Length byte 2 means 2 x
    // 16 = 32 bytes, the size meta was padded to.
    const QByteArray stream = "0123" + QByteArray(1, '\0') + "4567" + QByteArray(1, '\x02') + padded + "89";
    IcyDeinterleaver icy(4);
    QByteArray audio;
    std::vector<QByteArray> blocks;
    for (char byte : stream) {
        auto out = icy.feed(QByteArrayView(&byte, 1));
        audio += out.audio;
        blocks.insert(blocks.end(), out.metadata.begin(), out.metadata.end());
    }
    EXPECT_EQ(audio, "0123456789");
    // Two length bytes were read, but the zero one yields no block.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], padded);

    // After a reset the next byte is audio again, not a length byte.
    icy.reset();
    // Two audio bytes, "89", were already counted towards the interval of 4. Without the reset,
    // "ab" would complete it and 'c' would be taken as a length.
    EXPECT_EQ(icy.feed("abcd").audio, "abcd");

    IcyDeinterleaver none(0);
    // Interval 0 means no metadata at all: length bytes and block pass through as audio.
    EXPECT_EQ(none.feed(stream).audio, stream);
}

} // namespace
