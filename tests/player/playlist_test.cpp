// Playlist recognition and parsing, checked against real playlists from other players'
// test suites (tests/player/data/<source>/, each with its licence note) and inline cases.
#include "platform/StreamText.h"
#include "player/core/MediaBytes.h"
#include "player/core/PayloadSniffer.h"
#include "player/core/Playlist.h"
#include "player/core/PlaylistStart.h"

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tunivox;
using namespace Qt::StringLiterals;

namespace {

// Checks how sniffPayload names the kind of some bytes, how parsePlaylist turns them into entries,
// when decoderCapsFor is sure of an audio format, and which addresses isFetchable lets through.
// Most tests walk a table of cases: a corpus file goes through fixture to get its raw bytes,
// through servedFrom to get the address that relative entries resolve against, and parseFixture
// joins the two with a parsePlaylist call. The helpers report trouble as a non-fatal failure and
// return something empty, so a test has to check sizes before it indexes. Kinds are mostly
// compared through show, so that a failure prints a name and not a number.
const QString kData = QStringLiteral(TUNIVOX_TEST_DATA) + u'/';
// These directory constants are relative to kData, which fixture puts in front. Keeping them
// relative lets the same string also serve as the path part of the address made by servedFrom.
const QString kTotem = QStringLiteral("totem-pl-parser/plparse/tests/");
const QString kClem = QStringLiteral("Clementine/tests/data/");
const QString kClemX = QStringLiteral("Clementine/extracted/");
const QString kRtng = QStringLiteral("radiotray-ng/extracted/");
const QString kHls =
    QStringLiteral("gstreamer/subprojects/gst-plugins-good/tests/check/elements/hlsdemux_m3u8/");

// Opens without the Text flag, so line endings reach the readers exactly as stored. Tests of CR
// and CRLF files depend on that.
QByteArray fixture(const QString& relative) {
    QFile file(kData + relative);
    // ADD_FAILURE is not fatal and does not return. The function goes on with an unopened file and
    // hands back empty bytes, so a missing fixture can cause further mismatches in the same test.
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << relative.toStdString();
    return file.readAll();
}

// Where the fixture would have been served from, for resolving relative addresses.
QUrl servedFrom(const QString& relative) {
    // The fixture's subdirectories become part of the address. A playlist "x/y/list.m3u" is served
    // from ".../lists/x/y/list.m3u", so its relative entry "a.mp3" resolves to
    // ".../lists/x/y/a.mp3".
    return QUrl(QStringLiteral("http://127.0.0.1:8000/lists/") + relative);
}

// Returns by value, and the fatal ASSERT macros only work in functions returning void, so a
// refused file is recorded with ADD_FAILURE and an empty Playlist comes back. Callers therefore
// assert the number of entries before using an index.
Playlist parseFixture(const QString& relative, PayloadKind kind) {
    const auto playlist = parsePlaylist(kind, fixture(relative), servedFrom(relative));
    if (!playlist) {
        ADD_FAILURE() << relative.toStdString() << " was not read as a playlist";
        return {};
    }
    return *playlist;
}

std::string show(PayloadKind kind) {
    // Indexed by the enumerator's numeric value, so the order here must match the declaration of
    // PayloadKind. A new or moved enumerator needs the same change here, or the names shift or the
    // index runs past the end. Some tests compare directly with "Unknown" and "Refused", so the
    // spelling matters too.
    static const char* names[] = {"Unknown", "Media", "Hls",       "Asx",    "Pls",
                                  "M3u",     "Xspf",  "Reference", "Refused"};
    return names[static_cast<int>(kind)];
}

// ------------------------------------------------------------------ recognition

struct SniffCase {
    QString file;
    // Passed to sniffPayload as the response's type; an empty string stands for a response that
    // gave none.
    const char* contentType;
    PayloadKind expected;
};

TEST(SniffPayload, CorpusFilesAreRecognisedByContent) {
    const SniffCase cases[] = {
        {kTotem + "separator.m3u", "audio/x-mpegurl", PayloadKind::M3u},
        {kTotem + "O_G_Money_Snoop_Dogg.m3u", "", PayloadKind::M3u},
        {kTotem + "radioclasica.mp3.m3u", "", PayloadKind::M3u},
        {kTotem + "radios-freebox.m3u", "", PayloadKind::M3u},
        // A bare relative path is only a playlist when the server says so.
        {kTotem + "relative.m3u", "audio/x-mpegurl", PayloadKind::M3u},
        {kTotem + "relative.m3u", "text/plain", PayloadKind::Unknown},
        {kTotem + "live-streaming.m3u", "audio/x-mpegurl", PayloadKind::Hls},
        {kTotem + "BassDrive.pls", "audio/x-scpls", PayloadKind::Pls},
        {kTotem + "missing-items.pls", "", PayloadKind::Pls},
        {kTotem + "emptyplaylist.pls", "audio/x-scpls", PayloadKind::Unknown},
        {kTotem + "empty-asx.asx", "video/x-ms-asf", PayloadKind::Asx},
        {kTotem + "pukas.wax", "audio/x-ms-wax", PayloadKind::Asx},
        {kTotem + "asf-with-asx-suffix.asx", "video/x-ms-asx", PayloadKind::Media},
        {kTotem + "WMA9.1_98_quality_48khz_vbr_s.wma", "audio/x-ms-wma", PayloadKind::Reference},
        {kTotem + "playlist.xspf", "", PayloadKind::Xspf},
        {kTotem + "decrypted-amazon-track.xspf", "", PayloadKind::Xspf},
        {kTotem + "old-lastfm-output.xspf", "", PayloadKind::Xspf},
        {kTotem + "new-lastfm-output.xspf", "", PayloadKind::Xspf},
        {kTotem + "xml-base.xspf", "", PayloadKind::Xspf},
        {kTotem + "remote_xspf.php", "text/html", PayloadKind::Xspf},
        {kTotem + "audio.php", "text/html", PayloadKind::Unknown},
        {kClem + "secretagent.asx", "", PayloadKind::Asx},
        {kClem + "test.asx", "", PayloadKind::Asx},
        {kClem + "test.asxini", "", PayloadKind::Reference},
        {kClem + "pls_somafm.pls", "", PayloadKind::Pls},
        {kClem + "pls_one.pls", "", PayloadKind::Pls},
        {kClem + "test.m3u", "", PayloadKind::M3u},
        {kClem + "test.xspf", "", PayloadKind::Xspf},
        {kClemX + "asxparser_test/ParsesBrokenXmlEntities.asx", "", PayloadKind::Asx},
        {kClemX + "m3uparser_test/ParsesNonExtendedM3U.m3u", "", PayloadKind::M3u},
        {kClemX + "xspfparser_test/ParsesTrackNum.xspf", "", PayloadKind::Xspf},
        {kRtng + "asx_decoder_test/content.asx", "video/x-ms-asf", PayloadKind::Asx},
        {kRtng + "asx_decoder_test/content_2.asx", "", PayloadKind::Asx},
        {kRtng + "asf_decoder_test/content.asf-reference.txt", "video/x-ms-asf", PayloadKind::Reference},
        {kRtng + "pls_decoder_test/content.pls", "text/html", PayloadKind::Pls},
        {kRtng + "pls_decoder_test/content2-cr.pls", "", PayloadKind::Pls},
        {kRtng + "m3u_decoder_test/playlist.m3u", "audio/x-mpegurl", PayloadKind::M3u},
        {kRtng + "m3u_decoder_test/bad_uri_playlist.m3u", "", PayloadKind::M3u},
        {kRtng + "xspf_decoder_test/content.xspf", "", PayloadKind::Xspf},
        {kHls + "VARIANT_PLAYLIST.m3u8", "application/vnd.apple.mpegurl", PayloadKind::Hls},
        {kHls + "ON_DEMAND_PLAYLIST.m3u8", "", PayloadKind::Hls},
        {kHls + "LIVE_PLAYLIST.m3u8", "application/x-mpegurl", PayloadKind::Hls},
        {kHls + "INVALID_PLAYLIST.m3u8", "application/vnd.apple.mpegurl", PayloadKind::Unknown},
        {kHls + "INVALID_PLAYLIST.m3u8", "", PayloadKind::Unknown},
    };
    for (const auto& c : cases) {
        // Only the first few KiB are looked at, as when sniffing a response.
        const QByteArray head = fixture(c.file).left(4096);
        EXPECT_EQ(show(sniffPayload(c.contentType, head)), show(c.expected))
            << c.file.toStdString() << " as " << c.contentType;
    }
}

struct InlineSniffCase {
    // Printed on a mismatch, since the bytes themselves are often not readable.
    const char* name;
    const char* contentType;
    QByteArray bytes;
    PayloadKind expected;
};

// Covers the order of evidence in small samples. Known signatures give Media whatever the type
// says, unknown bytes become Media only under an audio type, and empty input is Unknown even as
// audio/mpeg. For XML the root element has to match as a whole name, so "asxfoo" is not an ASX,
// and a "playlist" root needs more than its name to count as XSPF.
TEST(SniffPayload, InlineCases) {
    using namespace std::string_literals;
    // Builds the array from an explicit size because many samples contain zero bytes. A
    // constructor that takes a plain C string would stop at the first one and the sample would
    // lose its tail.
    const auto bytes = [](const std::string& s) {
        return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
    };
    // In the mp4 row the literal is split after \x18 on purpose: a hex escape takes every hex
    // digit that follows, so it would swallow the "f" of "ftyp". Adjacent literals are joined only
    // after escapes have been read.
    const InlineSniffCase cases[] = {
        {"empty", "audio/mpeg", QByteArray(), PayloadKind::Unknown},
        {"id3", "", "ID3\x04\0\0\0\0\0\0"_ba, PayloadKind::Media},
        {"mpeg frame", "", bytes("\xFF\xFB\x90\x64\0\0"s), PayloadKind::Media},
        {"adts", "", bytes("\xFF\xF1\x50\x80\x02\x1F"s), PayloadKind::Media},
        {"ogg", "text/html", "OggS\0\x02"_ba, PayloadKind::Media},
        {"flac", "", "fLaC\0\0\0\x22"_ba, PayloadKind::Media},
        {"wav", "", "RIFF\x24\0\0\0WAVEfmt "_ba, PayloadKind::Media},
        {"amr", "", "#!AMR\n\x3c"_ba, PayloadKind::Media},
        {"mp4", "",
         bytes("\0\0\0\x18"
               "ftypM4A \0\0\0\0"s),
         PayloadKind::Media},
        {"asf", "", bytes("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9"s), PayloadKind::Media},
        {"audio type, unknown bytes", "audio/mpeg", "\x01\x02garbage"_ba, PayloadKind::Media},
        {"ogg type, unknown bytes", "application/ogg; charset=x", "\x01\x02"_ba, PayloadKind::Media},
        {"html page", "text/html; charset=utf-8", "<!DOCTYPE html><html><body>hi</body></html>"_ba,
         PayloadKind::Unknown},
        {"plain text", "text/plain", "hello there"_ba, PayloadKind::Unknown},
        {"pls under html type", "text/html", "[playlist]\nFile1=http://a.example/\n"_ba, PayloadKind::Pls},
        {"pls after bom and blanks", "", "\xEF\xBB\xBF \r\n\t[PlayList]\r\nfile1=x\r\n"_ba, PayloadKind::Pls},
        {"reference any case", "", "[reference]\nRef1=http://a/\n"_ba, PayloadKind::Reference},
        {"asx after declaration and comment", "",
         "\xEF\xBB\xBF\n<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<Asx version=\"3.0\"></Asx>"_ba,
         PayloadKind::Asx},
        {"asx in utf-16 with mark", "", bytes("\xFF\xFE<\0a\0s\0x\0>\0<\0/\0a\0s\0x\0>\0"s),
         PayloadKind::Asx},
        {"asx-like name is not asx", "", "<asxfoo></asxfoo>"_ba, PayloadKind::Unknown},
        {"xspf by namespace", "", "<playlist xmlns='http://xspf.org/ns/0/' version='1'/>"_ba,
         PayloadKind::Xspf},
        {"other playlist xml", "application/xml", "<playlist version='1'><item/></playlist>"_ba,
         PayloadKind::Unknown},
        {"hls variant", "", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n"_ba, PayloadKind::Hls},
        {"hls live", "", "#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n#EXTINF:8,\r\na.ts\r\n"_ba, PayloadKind::Hls},
        {"bare address", "text/plain", "http://127.0.0.1:8000/listen/kelvora17\n"_ba, PayloadKind::M3u},
        {"extm3u only", "", "#EXTM3U"_ba, PayloadKind::M3u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(sniffPayload(c.contentType, c.bytes)), show(c.expected)) << c.name;
}

TEST(SniffPayload, AHeaderAfterAMarkBlankLinesOrAShortJunkLineIsFound) {
    // Every playlist of the corpus that has a header or a root element, served without a
    // playlist type and with something in front of it, is recognised and read as before.
    const std::pair<QString, PayloadKind> files[] = {
        {kTotem + "BassDrive.pls", PayloadKind::Pls},
        {kTotem + "missing-items.pls", PayloadKind::Pls},
        {kClem + "pls_somafm.pls", PayloadKind::Pls},
        {kRtng + "pls_decoder_test/content.pls", PayloadKind::Pls},
        {kRtng + "pls_decoder_test/content2-cr.pls", PayloadKind::Pls},
        {kTotem + "WMA9.1_98_quality_48khz_vbr_s.wma", PayloadKind::Reference},
        {kClem + "test.asxini", PayloadKind::Reference},
        {kTotem + "separator.m3u", PayloadKind::M3u},
        {kClem + "test.m3u", PayloadKind::M3u},
        {kTotem + "pukas.wax", PayloadKind::Asx},
        {kClem + "secretagent.asx", PayloadKind::Asx},
        {kRtng + "asx_decoder_test/content.asx", PayloadKind::Asx},
        {kTotem + "playlist.xspf", PayloadKind::Xspf},
        {kRtng + "xspf_decoder_test/content.xspf", PayloadKind::Xspf},
    };
    const QByteArray fronts[] = {
        "\xEF\xBB\xBF",
        "\r\n\r\n\n",
        "Now playing on our station\n",
        "\xEF\xBB\xBF\n# saved by a radio directory\r\n\r\n",
        "<!-- junk -->\n",
    };
    // Every file is tried with every front, and always as text/plain, so the declared type gives
    // no help and recognition has to come from the bytes behind the front.
    for (const auto& [file, kind] : files) {
        const QByteArray body = fixture(file);
        // The untouched file sets the expected count. Comparing against it, not against a fixed
        // number, shows that the front neither adds an entry, for example by being read as an
        // address, nor hides one.
        const std::size_t entries = parseFixture(file, kind).entries.size();
        for (const QByteArray& front : fronts) {
            SCOPED_TRACE(file.toStdString() + " after \"" + front.toStdString() + "\"");
            const QByteArray served = front + body;
            // The front uses up part of the 4096 bytes that sniffing sees, while the parser below
            // gets the whole body.
            EXPECT_EQ(show(sniffPayload("text/plain", served.left(4096))), show(kind));
            const auto playlist = parsePlaylist(kind, served, servedFrom(file));
            // Fatal, because the next line dereferences the result. It leaves the whole test, so
            // later files and fronts are not tried after such a failure.
            ASSERT_TRUE(playlist.has_value());
            EXPECT_EQ(playlist->entries.size(), entries);
        }
    }
    // What is not a header with a little in front stays what it was.
    const std::pair<QByteArray, PayloadKind> others[] = {
        {QByteArray(kMaxLeadingJunk + 1, 'x') + "\n[playlist]\nFile1=http://a/\n", PayloadKind::Unknown},
        {"one line\nand another\n[playlist]\nFile1=http://a/\n", PayloadKind::Unknown},
        {"text with a\x01control\n[playlist]\nFile1=http://a/\n", PayloadKind::Unknown},
        {"Dear listener,\n<html><body>moved</body></html>", PayloadKind::Unknown},
    };
    // Each of these breaks one condition for skipping what stands in front: a first line one byte
    // longer than kMaxLeadingJunk, two lines of text in place of one, a control byte within the
    // line, and an HTML page behind an acceptable line.
    for (const auto& [bytes, kind] : others)
        EXPECT_EQ(show(sniffPayload("text/plain", bytes)), show(kind)) << bytes.toStdString();
}

TEST(SniffPayload, XmlThatDeclaresEntitiesIsRefusedNeverExpandedNorPlayed) {
    // Builds a chain of entities in which each level names the one below ten times. Expanding
    // &lol9; would give 10 to the power of 9 copies of "lol", about 3 GB of text, from a document
    // of well under 2 KiB. The document has to be turned down before anything is expanded.
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE asx [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + QByteArray::number(i) + " \"";
        // Level 1 has no number below it, so its suffix is empty and it repeats &lol; ten times.
        // Level 2 repeats &lol1;, and so on up to level 9, which repeats &lol8;.
        for (int j = 0; j < 10; ++j)
            laughs += "&lol" + (i > 1 ? QByteArray::number(i - 1) : QByteArray()) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n";
    // Apart from its title this entry is complete, with an address that could be used. A reader
    // that merely skipped the entity would return one entry, so the test shows that the whole
    // document is refused.
    const QByteArray entry = "<entry><title>&lol9;</title><ref href=\"http://a.example/s\"/></entry>";
    const struct {
        const char* name;
        QByteArray bytes;
        // The kind handed straight to parsePlaylist. Sniffing answers Refused for these bytes, so
        // the reader is called with the kind they resemble to show that it refuses by itself as
        // well.
        PayloadKind kind;
    } cases[] = {
        {"before an asx", laughs + "<asx version=\"3.0\">" + entry + "</asx>", PayloadKind::Asx},
        {"inside an asx", "<asx version=\"3.0\"><!DOCTYPE x [<!ENTITY a \"b\">]>" + entry + "</asx>",
         PayloadKind::Asx},
        {"before an xspf",
         "<!DOCTYPE playlist [<!ENTITY t \"x\">]><playlist xmlns=\"http://xspf.org/ns/0/\"><trackList/>"
         "</playlist>",
         PayloadKind::Xspf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last type matters most: under audio/mpeg, bytes that nothing recognises count as
        // Media, so Refused has to take precedence over that fallback or the document would go to
        // the player as sound.
        for (const char* type : {"", "video/x-ms-asf", "audio/mpeg"})
            EXPECT_EQ(show(sniffPayload(type, c.bytes)), "Refused") << type;
        EXPECT_FALSE(parsePlaylist(c.kind, c.bytes, QUrl("http://a.example/")).has_value());
    }
    // An XML document the readers do not know is not audio, whatever its type says.
    EXPECT_EQ(show(sniffPayload("audio/mpeg", "<?xml version=\"1.0\"?><smil><body/></smil>")), "Unknown");
    // A DOCTYPE that declares no entities is not a reason to refuse, and the long comment is
    // followed by no root element. The name in the DOCTYPE is not taken as proof of an ASX, so the
    // answer is neither Refused nor Asx.
    EXPECT_EQ(show(sniffPayload("video/x-ms-asf", "<!DOCTYPE asx>\n<!-- " + QByteArray(5000, '-') + " -->")),
              "Unknown");
}

// ------------------------------------------------------------------ parsing: corpus table

struct ParseCase {
    QString file;
    PayloadKind kind;
    // Zero is a valid count and differs from a refusal: empty-asx.asx must be read as a playlist
    // that has no entries.
    int entries;
    QString firstRef;   // empty: not checked
    // The first address of the last entry, not the last address of all. Further addresses of one
    // entry, as in pukas.wax, are checked in tests of their own.
    QString lastRef;    // empty: not checked
    QString firstTitle; // empty: not checked
};

// The decoder is told the type only when two MPEG audio frames follow one another, or when
// an Ogg stream's first page opens an audio codec's stream.
TEST(DecoderCaps, ProvenByTwoMpegFramesInARowOrAnOggAudioStart) {
    // A frame: its header, then zeros up to its length.
    const auto frame = [](std::initializer_list<uchar> header, int length) {
        // The length covers the header too, so it must be at least as large as the number of
        // header bytes written below. The next frame appended to this one then starts exactly
        // where the header says it should.
        QByteArray bytes(length, '\0');
        int i = 0;
        for (uchar b : header)
            bytes[i++] = static_cast<char>(b);
        return bytes;
    };
    // A Layer III frame of MPEG-1 has 144 * bitrate / sample rate bytes, rounded down: 144 *
    // 128000 / 44100 = 417.9, so 417. The padding bit, 0x02 in the third byte, adds one byte,
    // which gives the 418 of the next line.
    const QByteArray mp3 = frame({0xFF, 0xFB, 0x90, 0x00}, 417);       // MPEG-1 III 128k 44.1k
    const QByteArray mp3Padded = frame({0xFF, 0xFB, 0x92, 0x00}, 418); // the same, padded
    // MPEG-2 Layer III uses the factor 72 in place of 144: 72 * 64000 / 22050 = 208.9, so 208.
    // With the MPEG-1 factor the second header would be sought at the wrong place.
    const QByteArray mpeg2 = frame({0xFF, 0xF3, 0x80, 0x00}, 208);     // MPEG-2 III 64k 22.05k
    const QByteArray layer2 = frame({0xFF, 0xFD, 0x90, 0x00}, 522);    // MPEG-1 II 160k 44.1k
    const QByteArray layer1 = frame({0xFF, 0xFF, 0x90, 0x00}, 312);    // MPEG-1 I 288k 44.1k
    const QByteArray at48k = frame({0xFF, 0xFB, 0x94, 0x00}, 384);     // MPEG-1 III 128k 48k
    // The length is spread over bytes 3 to 5 of the ADTS header; here 0x34 * 8 = 416, the true
    // size of the array. The frames do follow one another correctly, so the empty result is owed
    // to the format: the layer bits are 00, which no MPEG audio layer uses.
    const QByteArray adts = frame({0xFF, 0xF1, 0x50, 0x80, 0x34, 0x1F, 0xFC}, 416);
    // The same string is expected for MPEG-1 and MPEG-2 and for all three layers.
    const QByteArray kMpeg = "audio/mpeg, mpegversion=(int)1";
    // An Ogg page: its 27-byte header (flags as given), a lacing table of two segments,
    // then a packet that begins with `packet`.
    const auto oggPage = [](char flags, QByteArrayView packet) {
        // The length is given so that the zero after "OggS" is kept: it is the version byte at
        // offset 4, which one case replaces with 1 to get a page of an unknown format version.
        QByteArray page("OggS\0", 5);
        // Offset 5. The value 0x02 marks the first page of a stream; with 0x00 the same packet
        // must not be recognised.
        page += flags;
        // Stands for position, serial number, page number and checksum, 8 + 4 + 4 + 4 bytes, all
        // left at zero. The segment count that follows therefore lands at offset 26 and completes
        // the 27-byte header.
        page += QByteArray(20, '\0');
        page += '\x02';
        // Two lacing values, 255 and 16, describe one packet of 271 bytes, since a value of 255
        // means that the packet goes on in the next segment. The packet starts at offset 29, so a
        // page cut to 28 bytes has only the first of the two.
        page += QByteArray("\xff\x10", 2);
        // Pads the packet to the 271 bytes promised by the lacing table, which makes a page of 27
        // + 2 + 271 = 300 bytes. A longer `packet` would make the padding size negative.
        page += packet.toByteArray() + QByteArray(255 + 16 - packet.size(), '\0');
        return page;
    };
    // The case of a header where the frame does not end has headers at 0 and 300. The first points
    // to 417 and the second to 717, and neither place holds a header, so nothing is proven. When
    // the rate changes, the second header is where it should be but disagrees with the first. The
    // FLAC row writes \177 in octal, which ends after three digits, while \x7F would also take the
    // F that follows.
    const struct {
        const char* what;
        QByteArray bytes;
        // Empty means that nothing was proven and no type is to be told to the decoder, which is a
        // normal outcome and not an error.
        QByteArray expected;
    } cases[] = {
        {"two frames", mp3 + mp3Padded, kMpeg},
        {"mid-frame start", QByteArray(100, '\x55') + mp3 + mp3 + mp3.left(10), kMpeg},
        {"MPEG-2", mpeg2 + mpeg2, kMpeg},
        {"layer II", layer2 + layer2, kMpeg},
        {"layer I", layer1 + layer1, kMpeg},
        {"one frame, the next not here yet", mp3 + mp3.left(3), {}},
        {"one frame, then no frame", mp3 + QByteArray(500, '\x11'), {}},
        {"a header where the frame does not end", mp3.left(300) + mp3 + QByteArray(200, '\x11'), {}},
        {"the rate changes", mp3 + at48k, {}},
        {"AAC in ADTS", adts + adts + adts, {}},
        {"Ogg Vorbis, first page", oggPage(0x02, "\x01vorbis"), "audio/ogg"},
        {"Ogg Opus, first page", oggPage(0x02, "OpusHead"), "audio/ogg"},
        {"Ogg FLAC, first page", oggPage(0x02, "\177FLAC"), "audio/ogg"},
        {"Ogg, a video codec first", oggPage(0x02, "\x80theora"), {}},
        {"Ogg, not the stream's first page", oggPage(0x00, "\x01vorbis"), {}},
        {"Ogg, the lacing table cut short", oggPage(0x02, "\x01vorbis").left(28), {}},
        {"Ogg, a later format version", oggPage(0x02, "\x01vorbis").replace(4, 1, "\x01", 1), {}},
        {"Ogg without a page header", "OggS\0\x02" + QByteArray(600, '\0'), {}},
        {"an ID3 tag first", "ID3\x04" + QByteArray(6, '\0') + mp3 + mp3, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decoderCapsFor(c.bytes), c.expected) << c.what;
}

// Checks the count, both ends of the list and the first title of each file. Addresses are compared
// as text, so extra words that a playlist puts after an address, such as " extraparam=1", are
// expected to stay in it.
TEST(ParsePlaylist, CorpusEntriesInOrder) {
    const ParseCase cases[] = {
        {kTotem + "separator.m3u", PayloadKind::M3u, 1, "http://www.icradio.com/media-icrfs2/226313.mp3", "",
         "Music Tech Sessions (Friday 22 January 2010 20:00 - 00:00)"},
        {kTotem + "O_G_Money_Snoop_Dogg.m3u", PayloadKind::M3u, 1, "", "",
         "O G Money - Girl Gotta girlfriend Feat. O G Money, Snoop Dogg"},
        {kTotem + "radioclasica.mp3.m3u", PayloadKind::M3u, 1,
         "http://195.10.10.207/rtve/radioclasica.mp3?GKID=8b5081ecad8d11e2973900163e914f68", "",
         "Flumotion Stream"},
        {kTotem + "radios-freebox.m3u", PayloadKind::M3u, 1,
         "rtsp://mafreebox.freebox.fr/fbxtv_pub/stream?namespace=1&service=100004", "", "10001 - Europe 1"},
        {kTotem + "BassDrive.pls", PayloadKind::Pls, 12,
         "http://shouthostdirect16.streams.bassdrive.com:8200", "http://us-tx1.streams.bassdrive.com:9000",
         "(#1) Bassdrive - Worldwide Drum and Bass Radio"},
        {kTotem + "missing-items.pls", PayloadKind::Pls, 19,
         "http://network.absoluteradio.co.uk/core/audio/ogg/live.pls?service=vr",
         "http://www.kwur.com/icecast/kwurogg.m3u", "Absolute Radio (Modem)"},
        {kTotem + "empty-asx.asx", PayloadKind::Asx, 0, "", "", ""},
        {kTotem + "pukas.wax", PayloadKind::Asx, 1, "mms://82.135.234.195/Pukas", "", "Pukas"},
        {kTotem + "WMA9.1_98_quality_48khz_vbr_s.wma", PayloadKind::Reference, 2,
         "http://195.134.224.231/wma/WMA9.1_98_quality_48khz_vbr_s.wma?MSWMExt=.asf",
         "http://195.134.224.231:80/wma/WMA9.1_98_quality_48khz_vbr_s.wma?MSWMExt=.asf", ""},
        {kTotem + "playlist.xspf", PayloadKind::Xspf, 1, "http://207.200.96.226:8000 extraparam=1", "",
         "Sven Van Hess - Ocean Jive (Groove Salad: a nicely chilled plate of ambient beats and grooves. "
         "[SomaFM])"},
        {kTotem + "decrypted-amazon-track.xspf", PayloadKind::Xspf, 2, "", "",
         "Dr Funkenstein (Original Mix)"},
        {kTotem + "old-lastfm-output.xspf", PayloadKind::Xspf, 1,
         "http://freedownloads.last.fm/download/188024406/Kondratiev%2BWinter.mp3", "", "Kondratiev Winter"},
        {kTotem + "new-lastfm-output.xspf", PayloadKind::Xspf, 1,
         "http://play.last.fm/user/6a6f102641afeff59b14dfaea19cf0a5.mp3", "", "Yellow"},
        {kTotem + "remote_xspf.php", PayloadKind::Xspf, 19, "", "",
         "12:15 Terrorattack avvärjd i Australien"},
        {kClem + "secretagent.asx", PayloadKind::Asx, 4, "http://streamer-ntc-aa03.somafm.com:80/stream/1021",
         "http://ice.somafm.com/secretagent", "SomaFM: Secret Agent"},
        {kClemX + "asxparser_test/ParsesBrokenXmlEntities.asx", PayloadKind::Asx, 1,
         "mms://72.26.204.105/classictrance128k?user=h&pass=xxxxxxxxxxxxxxx", "", "Classic Trance"},
        {kClemX + "asxparser_test/ParsesOneTrackFromXML.asx", PayloadKind::Asx, 1,
         "http://example.com/foo.mp3", "", "Foo"},
        {kClem + "test.asx", PayloadKind::Asx, 1, "http://example.com/foo.mp3", "", "Foo"},
        {kClemX + "asxparser_test/ParsesMoreThanOneTrackFromXML.asx", PayloadKind::Asx, 2,
         "http://example.com/foo.mp3", "http://example.com/bar.mp3", ""},
        {kClem + "test.asxini", PayloadKind::Reference, 2, "http://195.245.168.21/antena3?MSWMExt=.asf",
         "http://195.245.168.21:80/antena3?MSWMExt=.asf", ""},
        {kClem + "pls_somafm.pls", PayloadKind::Pls, 4, "http://streamer-dtc-aa05.somafm.com:80/stream/1018",
         "http://ice.somafm.com/groovesalad",
         "SomaFM: Groove Salad (#1 128k mp3): A nicely chilled plate of ambient beats and grooves."},
        {kClem + "secretagent.pls", PayloadKind::Pls, 4, "", "http://ice.somafm.com/secretagent", ""},
        {kClemX + "m3uparser_test/ParsesSongsFromDevice.m3u", PayloadKind::M3u, 1,
         "http://foo.com/bar/somefile.mp3", "", "Some Artist - Some Title"},
        {kClemX + "m3uparser_test/ParsesNonExtendedM3U.m3u", PayloadKind::M3u, 2,
         "http://foo.com/bar/somefile.mp3", "http://baz.com/thing.mp3", ""},
        {kClem + "test.m3u", PayloadKind::M3u, 239, "", "", "gravity"},
        {kClem + "test.xspf", PayloadKind::Xspf, 1, "http://example.com/foo.mp3", "", "Foo"},
        {kClemX + "xspfparser_test/ParsesMoreThanOneTrackFromXML.xspf", PayloadKind::Xspf, 2,
         "http://example.com/foo.mp3", "http://example.com/bar.mp3", ""},
        {kRtng + "asx_decoder_test/content.asx", PayloadKind::Asx, 5,
         "http://7669.live.streamtheworld.com:80/977_CLASSROCK_SC",
         "http://7579.live.streamtheworld.com:80/977_CLASSROCK_SC", ".977 The Classic Rock Channel"},
        {kRtng + "asx_decoder_test/content_2.asx", PayloadKind::Asx, 1,
         "mms://windowsmediaserver/path/yourfile.asf", "", "An Entry in a Simple ASX"},
        {kRtng + "asf_decoder_test/content.asf-reference.txt", PayloadKind::Reference, 2,
         "mms://windowsmediaserver/path/yourfile.asf", "http://johngreek.live24.gr/polis2795?MSWMExt=.asf",
         ""},
        {kRtng + "pls_decoder_test/content.pls", PayloadKind::Pls, 25,
         "http://4983.live.streamtheworld.com:80/KDFCFM_SC",
         "http://2943.live.streamtheworld.com:8000/KDFCFM_SC", "KDFCFM_SC"},
        {kRtng + "pls_decoder_test/content2-cr.pls", PayloadKind::Pls, 3, "http://sj128.hnux.com",
         "http://stream-94.shoutcast.com sid=1", "SmoothJazz.com Global Radio"},
        {kRtng + "m3u_decoder_test/playlist.m3u", PayloadKind::M3u, 2,
         "http://kusc-ice.streamguys.com:80/kusc-128k", "http://kusc-ice.streamguys.com:8080/kusc-128k", ""},
        {kRtng + "xspf_decoder_test/content.xspf", PayloadKind::Xspf, 3, "http://example.com/song_1.mp3",
         "http://example.com/song_3.mp3", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const Playlist playlist = parseFixture(c.file, c.kind);
        // Fatal on purpose: front and back below are undefined on an empty list. A row that
        // expects zero entries must also leave its three strings empty, or those lines would be
        // reached with nothing to look at.
        ASSERT_EQ(static_cast<int>(playlist.entries.size()), c.entries);
        // An entry without an address is of no use to a player, so each one must bring at least
        // one. The reads of refs.front below rely on it as well.
        for (const auto& entry : playlist.entries)
            EXPECT_FALSE(entry.refs.isEmpty());
        if (!c.firstRef.isEmpty()) {
            EXPECT_EQ(playlist.entries.front().refs.front(), c.firstRef);
        }
        if (!c.lastRef.isEmpty()) {
            EXPECT_EQ(playlist.entries.back().refs.front(), c.lastRef);
        }
        if (!c.firstTitle.isEmpty()) {
            EXPECT_EQ(playlist.entries.front().attributes.value("TITLE"), c.firstTitle);
        }
    }
}

// A refusal is an empty optional, not a playlist without entries. It is expected when the bytes do
// not fit the requested kind.
TEST(ParsePlaylist, NotAPlaylistOfThatKind) {
    EXPECT_FALSE(parsePlaylist(PayloadKind::Pls, fixture(kTotem + "emptyplaylist.pls"), {}));
    EXPECT_FALSE(parsePlaylist(PayloadKind::Asx, fixture(kTotem + "audio.php"), {}));
    EXPECT_FALSE(parsePlaylist(PayloadKind::Xspf, fixture(kTotem + "audio.php"), {}));
    EXPECT_FALSE(parsePlaylist(PayloadKind::M3u, fixture(kTotem + "asf-with-asx-suffix.asx"), {}));
    // The bytes are a good PLS file that gives 12 entries when asked for as Pls. Media and Hls
    // have no reader here, so the kind alone settles the answer.
    EXPECT_FALSE(parsePlaylist(PayloadKind::Media, fixture(kTotem + "BassDrive.pls"), {}));
    EXPECT_FALSE(parsePlaylist(PayloadKind::Hls, fixture(kTotem + "live-streaming.m3u"), {}));
    // Empty input and input of nothing but blanks must be refused by each reader, so that a
    // response without content is not mistaken for a playlist that happens to be empty.
    for (PayloadKind kind :
         {PayloadKind::Asx, PayloadKind::Pls, PayloadKind::M3u, PayloadKind::Xspf, PayloadKind::Reference}) {
        EXPECT_FALSE(parsePlaylist(kind, QByteArray(), {})) << show(kind);
        EXPECT_FALSE(parsePlaylist(kind, " \r\n\t\n", {})) << show(kind);
    }
}

// ------------------------------------------------------------------ parsing: attributes

TEST(ParsePlaylist, AsxEntryAttributesAndParams) {
    const Playlist list = parseFixture(kClem + "secretagent.asx", PayloadKind::Asx);
    ASSERT_EQ(list.entries.size(), 4u);
    const MediaAttributes& first = list.entries.front().attributes;
    // Asks in lower case for what the listing below shows as AUTHOR: value() ignores letter case,
    // while nameAt() returns the name as it was stored.
    EXPECT_EQ(first.value("author"), "Keep us on the air! Click Support SomaFM above!");
    EXPECT_EQ(first.value("ABSTRACT"), "Loading: Secret Agent from SomaFM.com");
    EXPECT_EQ(first.value("HTMLView"), "http://somafm.com/wma128/?secretagent");
    EXPECT_EQ(list.entries.back().attributes.value("ABSTRACT"),
              "Loading firewall friendly stream: Secret Agent from SomaFM.com");
    // Listing keeps the arrival order and the spelling the source used for params.
    ASSERT_EQ(first.count(), 4);
    EXPECT_EQ(first.nameAt(0), "HTMLView");
    EXPECT_EQ(first.nameAt(1), "ABSTRACT");
    EXPECT_EQ(first.nameAt(2), "TITLE");
    EXPECT_EQ(first.nameAt(3), "AUTHOR");
}

TEST(ParsePlaylist, AsxPlaylistTitleIsNotTheEntrys) {
    const Playlist one = parseFixture(kClemX + "asxparser_test/ParsesOneTrackFromXML.asx", PayloadKind::Asx);
    // Both the playlist and its entry have a title element, so the reader has to tell by the
    // nesting which one it is in. Mixing them up would give "foobar" as the entry's title.
    EXPECT_EQ(one.title, "foobar");
    ASSERT_EQ(one.entries.size(), 1u);
    EXPECT_EQ(one.entries[0].attributes.value("TITLE"), "Foo");
    EXPECT_EQ(one.entries[0].attributes.value("AUTHOR"), "Bar");
    EXPECT_EQ(one.entries[0].attributes.value("COPYRIGHT"), "mumble mumble");

    // Here the playlist's title comes after the entry.
    const Playlist pukas = parseFixture(kTotem + "pukas.wax", PayloadKind::Asx);
    EXPECT_EQ(pukas.title, "Pukas");
    ASSERT_EQ(pukas.entries.size(), 1u);
    // Several ref elements in one entry stay together, in document order, as addresses of the same
    // entry and do not become entries of their own.
    EXPECT_EQ(pukas.entries[0].refs,
              QStringList({"mms://82.135.234.195/Pukas", "http://82.135.234.199/Pukas"}));
    EXPECT_EQ(pukas.entries[0].attributes.value("COPYRIGHT"), "UAB Pukas");
}

TEST(ParsePlaylist, AsxAsTheRelayServesIt) {
    const QByteArray asx = R"(<ASX version = "3.0">
  <Title>Kelvora relay</Title>
  <Entry>
    <Ref HREF = "/mounts/kelvora17.mp3" />
    <Ref href="http://127.0.0.1:8001/kelvora17.ogg"/>
    <AUTHOR>Radio Nepal</AUTHOR>
    <Param Name="ADTYPE" Value="none"/>
    <param name = "MCOVER" value = "http://127.0.0.1:8000/cover/17.LZZZZZZZ.jpg?a=1&b=2" />
    <param name="Artist" value="Nabin &amp; Friends"/>
  </Entry>
  <entryref href="more.asx"/>
</ASX>)";
    // The base has no trailing slash, so its last segment is replaced when a relative address is
    // resolved. "more.asx" becomes "/listen/more.asx", while "/mounts/kelvora17.mp3" starts again
    // from the root of the server.
    const auto list = parsePlaylist(PayloadKind::Asx, asx, QUrl("http://127.0.0.1:8000/listen/kelvora17"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries.size(), 2u);
    const PlaylistEntry& entry = list->entries[0];
    EXPECT_EQ(entry.refs, QStringList({"http://127.0.0.1:8000/mounts/kelvora17.mp3",
                                       "http://127.0.0.1:8001/kelvora17.ogg"}));
    EXPECT_EQ(entry.attributes.value("adtype"), "none");
    // AUTHOR comes first in the source and takes index 0, so the first param is at 1. Elements and
    // params share one list.
    EXPECT_EQ(entry.attributes.nameAt(1), "ADTYPE");
    // The bare & in the attribute value is not well-formed XML but common in addresses, so it has
    // to survive as it is. The &amp; in the next param is decoded to a single &.
    EXPECT_EQ(entry.attributes.value("MCOVER"), "http://127.0.0.1:8000/cover/17.LZZZZZZZ.jpg?a=1&b=2");
    EXPECT_EQ(entry.attributes.value("Artist"), "Nabin & Friends");
    EXPECT_EQ(entry.attributes.value("TITLE"), "");
    // value() gives an empty string for a missing name, so only contains() can tell missing from
    // empty. The playlist's own title, "Kelvora relay", must not be filled in for the entry.
    EXPECT_FALSE(entry.attributes.contains("TITLE"));
    // An entryref becomes an entry of its own, placed after the entry before it. Its address is
    // another playlist, which parsing does not fetch.
    EXPECT_EQ(list->entries[1].refs, QStringList({"http://127.0.0.1:8000/listen/more.asx"}));
}

TEST(ParsePlaylist, PlsTitlesLengthsAndRelativeAddresses) {
    const Playlist soma = parseFixture(kClem + "pls_somafm.pls", PayloadKind::Pls);
    ASSERT_EQ(soma.entries.size(), 4u);
    EXPECT_EQ(soma.entries[0].durationSeconds, -1); // live

    const auto one = parsePlaylist(PayloadKind::Pls, fixture(kClem + "pls_one.pls"),
                                   QUrl("http://127.0.0.1:8000/music/lists/pls_one.pls"));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->entries.size(), 1u);
    // Compared as QUrl and not as text, so it does not matter whether the reader wrote the spaces
    // as they are or as %20.
    EXPECT_EQ(QUrl(one->entries[0].refs[0]),
              QUrl("http://127.0.0.1:8000/music/lists/filename%20with%20spaces.mp3"));
    EXPECT_EQ(one->entries[0].attributes.value("TITLE"), "Title");
    EXPECT_EQ(one->entries[0].durationSeconds, 123);

    const Playlist missing = parseFixture(kTotem + "missing-items.pls", PayloadKind::Pls);
    ASSERT_EQ(missing.entries.size(), 19u);
    // Numbers 12 and 13 are missing: 11 is followed by 14.
    EXPECT_EQ(missing.entries[10].attributes.value("TITLE"), "WKNC 88.1 FM (NC State) (High Quality)");
    EXPECT_EQ(missing.entries[11].attributes.value("TITLE"), "NRK P1 (Norway)");

    const Playlist bass = parseFixture(kTotem + "BassDrive.pls", PayloadKind::Pls);
    // The number in the title follows the position: entry 0 must say #1 and entry 9 must say #10.
    // Entries sorted as text, 1, 10, 11, 12, 2, would fail at the second one.
    for (size_t i = 0; i < bass.entries.size(); ++i)
        EXPECT_EQ(bass.entries[i].attributes.value("TITLE"),
                  QStringLiteral("(#%1) Bassdrive - Worldwide Drum and Bass Radio").arg(i + 1));

    const Playlist cr = parseFixture(kRtng + "pls_decoder_test/content2-cr.pls", PayloadKind::Pls);
    ASSERT_EQ(cr.entries.size(), 3u);
    // Text after a blank in the value stays part of the address, as for the XSPF and PLS rows of
    // the corpus table.
    EXPECT_EQ(cr.entries[1].refs[0], "http://stream-05.shoutcast.com:8002 sid=8");
}

TEST(ParsePlaylist, M3uTitlesDurationsAndText) {
    const Playlist utf8 = parseFixture(kClemX + "m3uparser_test/ParsesUTF8.m3u", PayloadKind::M3u);
    ASSERT_EQ(utf8.entries.size(), 1u);
    const QString title = utf8.entries[0].attributes.value("TITLE");
    EXPECT_EQ(title, QString::fromUtf8("Разные - исполнители"));
    // Counts UTF-16 units: 6 + 3 + 11 = 20. If the UTF-8 bytes were read as Latin-1, each of the
    // 17 Cyrillic letters would become two characters and the size would be 37.
    EXPECT_EQ(title.size(), 20);
    EXPECT_EQ(utf8.entries[0].durationSeconds, 123);
    // An absolute path resolves against the server it came from.
    EXPECT_EQ(QUrl(utf8.entries[0].refs[0]).path(), QString::fromUtf8("/foo/Разные/исполнители.mp3"));

    const Playlist big = parseFixture(kClem + "test.m3u", PayloadKind::M3u);
    ASSERT_EQ(big.entries.size(), 239u);
    EXPECT_EQ(big.entries.back().attributes.value("TITLE"), QString::fromUtf8("ほっぴンちょっぴン"));
    EXPECT_EQ(big.entries.back().durationSeconds, 85);

    const auto relative = parsePlaylist(PayloadKind::M3u, fixture(kTotem + "relative.m3u"),
                                        QUrl("http://127.0.0.1:8000/media/relative.m3u"));
    ASSERT_TRUE(relative);
    ASSERT_EQ(relative->entries.size(), 1u);
    EXPECT_EQ(relative->entries[0].refs[0], "http://127.0.0.1:8000/media/3gpp-file.mp4");
    // Without an #EXTINF line there is nothing to say about the entry, and the reader does not
    // make up a title from the file name.
    EXPECT_TRUE(relative->entries[0].attributes.count() == 0);

    // Latin-1 when the bytes are not UTF-8; quoted commas in #EXTINF attributes.
    const auto latin = parsePlaylist(
        PayloadKind::M3u, "#EXTM3U\n#EXTINF:-1 tvg-name=\"a, b\",Caf\xE9 del Mar\nhttp://h/x\n", {});
    ASSERT_TRUE(latin);
    // The byte 0xE9 followed by a space is not valid UTF-8, which is what brings in Latin-1.
    // Splitting at the first comma, the one inside the quotes, would leave the rest of the
    // attribute in front of the title.
    EXPECT_EQ(latin->entries[0].attributes.value("TITLE"), QString::fromUtf8("Café del Mar"));
}

TEST(ParsePlaylist, AbsoluteAddressesAreKeptAsGiven) {
    // No normalising (letter case, escapes) of what the playlist says; relative ones resolve.
    const QByteArray m3u = "HTTP://Radio.Example.COM:8000/Live%7E1?a=1&b\n"
                           "mms://Host/Path\n"
                           "../up/x.mp3\n"
                           "//other.example/y.mp3\n";
    // "../up/x.mp3" leaves the directory "a" and gives "/lists/up/x.mp3", and
    // "//other.example/y.mp3" takes only the scheme from this base. The first two lines carry a
    // scheme of their own, so the base does not touch them.
    const auto list = parsePlaylist(PayloadKind::M3u, m3u, QUrl("http://127.0.0.1:8000/lists/a/list.m3u"));
    ASSERT_TRUE(list);
    QStringList refs;
    for (const auto& entry : list->entries)
        refs += entry.refs;
    EXPECT_EQ(refs, QStringList({"HTTP://Radio.Example.COM:8000/Live%7E1?a=1&b", "mms://Host/Path",
                                 "http://127.0.0.1:8000/lists/up/x.mp3", "http://other.example/y.mp3"}));
}

TEST(ParsePlaylist, OnlyHttpAddressesAreFetchable) {
    const Playlist bad = parseFixture(kRtng + "m3u_decoder_test/bad_uri_playlist.m3u", PayloadKind::M3u);
    // Reading and fetching are separate steps: parsePlaylist may return such addresses, and it is
    // isFetchable that turns them down. Code that opens an address from a playlist has to ask it
    // first.
    for (const auto& entry : bad.entries)
        for (const QString& ref : entry.refs)
            EXPECT_FALSE(isFetchable(QUrl(ref))) << ref.toStdString();

    const Playlist freebox = parseFixture(kTotem + "radios-freebox.m3u", PayloadKind::M3u);
    EXPECT_FALSE(isFetchable(QUrl(freebox.entries.at(0).refs.at(0))));
}

TEST(ParsePlaylist, XspfFields) {
    const Playlist one =
        parseFixture(kClemX + "xspfparser_test/ParsesOneTrackFromXML.xspf", PayloadKind::Xspf);
    ASSERT_EQ(one.entries.size(), 1u);
    const PlaylistEntry& e = one.entries[0];
    EXPECT_EQ(e.attributes.value("TITLE"), "Foo");
    EXPECT_EQ(e.attributes.value("Artist"), "Bar");
    EXPECT_EQ(e.attributes.value("ALBUM"), "Baz");
    EXPECT_EQ(e.attributes.value("LCOVER"), "http://example.com/albumcover.jpg");
    // XSPF gives durations in milliseconds, while the entry holds seconds, so 60000 becomes 60.
    EXPECT_EQ(e.durationSeconds, 60);

    const Playlist invalid =
        parseFixture(kClemX + "xspfparser_test/IgnoresInvalidLength.xspf", PayloadKind::Xspf);
    ASSERT_EQ(invalid.entries.size(), 1u);
    // An unusable length counts as unknown, the same -1 that a live PLS entry has, and the track
    // is kept with its other fields.
    EXPECT_EQ(invalid.entries[0].durationSeconds, -1);
    EXPECT_EQ(invalid.entries[0].attributes.value("TITLE"), "Foo");

    const Playlist num = parseFixture(kClemX + "xspfparser_test/ParsesTrackNum.xspf", PayloadKind::Xspf);
    EXPECT_EQ(num.entries.at(0).attributes.value("trackNum"), "42");

    const Playlist totem = parseFixture(kTotem + "playlist.xspf", PayloadKind::Xspf);
    EXPECT_EQ(totem.title, "Test Playlist");

    const Playlist amazon = parseFixture(kTotem + "decrypted-amazon-track.xspf", PayloadKind::Xspf);
    EXPECT_EQ(amazon.title, "AmazonMP3 Purchase");
    EXPECT_EQ(amazon.entries.at(0).attributes.value("primaryGenre"), "Dance & DJ/House");
    // Both & signs of the query must come through decoded and in place; a cut at either would lose
    // part of what the server needs.
    EXPECT_TRUE(amazon.entries.at(0).refs.at(0).contains("?ie=UTF8&ASIN=B0062JKC1A&TYPE="));

    const Playlist lastfm = parseFixture(kTotem + "new-lastfm-output.xspf", PayloadKind::Xspf);
    EXPECT_EQ(lastfm.title, "Free Download Tag Radio"); // after the trackList
    EXPECT_EQ(lastfm.entries.at(0).attributes.value("ALBUM"), "\"Yellow\" Single");
    EXPECT_EQ(lastfm.entries.at(0).durationSeconds, 194);

    const Playlist old = parseFixture(kTotem + "old-lastfm-output.xspf", PayloadKind::Xspf);
    // A track with two locations gives one entry with two addresses in document order, just as
    // several refs do in an ASX entry.
    EXPECT_EQ(old.entries.at(0).refs,
              QStringList({"http://freedownloads.last.fm/download/188024406/Kondratiev%2BWinter.mp3",
                           "http://play.last.fm/user/78c01bd77418a90b5452eb089da642e9.mp3"}));
    EXPECT_EQ(old.entries.at(0).attributes.value("Artist"), "Mezzanine Stairs");

    const auto based =
        parsePlaylist(PayloadKind::Xspf, fixture(kTotem + "xml-base.xspf"), QUrl("http://example.org/"));
    ASSERT_TRUE(based);
    EXPECT_EQ(based->entries.at(0).refs.at(0), "http://example.org/three/four");
}

// ------------------------------------------------------------------ robustness

TEST(ParsePlaylist, TruncatedXmlKeepsWhatWasComplete) {
    // The input stops inside the second title. That entry already has its address, so it is kept
    // although neither its title nor the entry itself was closed.
    const QByteArray asx = "<asx><entry><ref href=\"http://a/1\"/><title>One</title></entry>"
                           "<entry><ref href=\"http://a/2\"/><title>Tw";
    const auto list = parsePlaylist(PayloadKind::Asx, asx, {});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[0].attributes.value("TITLE"), "One");
    EXPECT_EQ(list->entries[1].refs.at(0), "http://a/2");

    // Cut inside an attribute value, inside a tag, inside an element name.
    const struct {
        const char* bytes;
        PayloadKind kind;
        size_t entries;
    } cuts[] = {
        {"<asx><entry><ref href=\"http://a/1", PayloadKind::Asx, 1},
        {"<asx><entry><ref hr", PayloadKind::Asx, 0},
        {"<playlist><trackList><track><loc", PayloadKind::Xspf, 0},
    };
    for (const auto& cut : cuts) {
        // Sniffing has to manage with the same stump. The last one has no namespace, so the
        // trackList inside the playlist element is what marks it as XSPF.
        ASSERT_EQ(sniffPayload("", cut.bytes), cut.kind) << cut.bytes;
        const auto cutList = parsePlaylist(cut.kind, cut.bytes, {});
        ASSERT_TRUE(cutList) << cut.bytes;
        EXPECT_EQ(cutList->entries.size(), cut.entries) << cut.bytes;
    }

    const QByteArray xspf = "<playlist><trackList><track><location>http://a/1</location></track>"
                            "<track><location>http://a/2</loca";
    const auto tracks = parsePlaylist(PayloadKind::Xspf, xspf, {});
    ASSERT_TRUE(tracks);
    // The text of the second location was complete when its end tag was cut, so it is still taken
    // as an address.
    EXPECT_EQ(tracks->entries.size(), 2u);
}

TEST(ParsePlaylist, DeepNestingAndHugeLines) {
    // Deeply nested entries: no recursion to run out of, inner entries still found.
    QByteArray deep = "<asx>";
    // Opens 200000 entries, but only 100000 closing tags follow, each with a stray </bogus> that
    // matches nothing. The reader has to cope both with the unknown end tags and with 100000
    // entries still open at the end.
    for (int i = 0; i < 200000; ++i)
        deep += "<entry>";
    deep += "<ref href=\"http://a/deep\"/>";
    for (int i = 0; i < 100000; ++i)
        deep += "</entry></bogus>";
    const auto list = parsePlaylist(PayloadKind::Asx, deep, {});
    ASSERT_TRUE(list);
    // Only one of the nested entries has an address. The others must be dropped and must not show
    // up as empty entries.
    ASSERT_EQ(list->entries.size(), 1u);
    EXPECT_EQ(list->entries[0].refs.at(0), "http://a/deep");

    // One 8 MiB line.
    const QByteArray huge = "#EXTM3U\n#EXTINF:1," + QByteArray(8 << 20, 'x') + "\nhttp://a/huge\n";
    // The sample ends in the middle of the long title, so the #EXTM3U line alone has to be enough.
    EXPECT_EQ(sniffPayload("", huge.left(4096)), PayloadKind::M3u);
    const auto m3u = parsePlaylist(PayloadKind::M3u, huge, {});
    ASSERT_TRUE(m3u);
    ASSERT_EQ(m3u->entries.size(), 1u);
    // The title is stream text: the item keeps it cut to its bound.
    EXPECT_EQ(m3u->entries[0].attributes.value("TITLE").size(), MaxStreamTextLength);

    const QByteArray longPls = "[playlist]\nFile1=http://a/" + QByteArray(4 << 20, 'y') + "\n";
    const auto pls = parsePlaylist(PayloadKind::Pls, longPls, {});
    ASSERT_TRUE(pls);
    EXPECT_EQ(pls->entries.at(0).refs.at(0).size(), 9 + (4 << 20));
}

} // namespace
