// The reader's pure rules, with the clock passed in: when a live stream is handed on in
// paced pieces, and where a fresh connection's audio is spliced onto a stalled one's.
#include "MediaFrames.h"
#include "player/core/HandOverPacing.h"
#include "player/core/StreamSplice.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace tunivox;
using test::mpegFrames;

namespace {

// One piece as HandOverPacing::received() is told of it. The time is just a number, so no test
// here has to wait.
struct Arrival {
    qint64 atMs;
    qint64 bytes;
};

// 400 bytes every 25 ms (16 KiB/s) from `fromMs` to `toMs`, after a first piece of `first` bytes.
std::vector<Arrival> steady(qint64 first, qint64 fromMs, qint64 toMs) {
    // The first piece lands at `fromMs` itself and the regular ones follow from 25 ms later,
    // `toMs` included when a step falls on it: steady(400, 0, 2500) gives 1 + 100 pieces.
    std::vector<Arrival> arrivals{{fromMs, first}};
    for (qint64 t = fromMs + 25; t <= toMs; t += 25)
        arrivals.push_back({t, 400});
    return arrivals;
}

// At 16 bytes per ms a first piece of 32768 bytes is worth 2048 ms of the stream, one of 8192
// bytes 512 ms and one of 400 bytes 25 ms. The first and third cases have the same burst and rate
// and differ only in how long the stream has run: 2500 ms is enough for a yes, 1900 ms is not.
TEST(HandOverPacing, OnlyAStreamWellAheadOfItsSoundIsPaced) {
    const struct {
        const char* name;
        std::vector<Arrival> arrivals;
        qint64 askedAtMs;
        bool wellAhead;
    } cases[] = {
        {"a 32 KiB burst, then real time", steady(32768, 0, 2500), 2500, true},
        {"real time from the first byte", steady(400, 0, 2500), 2500, false},
        {"a burst, but the rate not yet measured over a second", steady(32768, 0, 1900), 1900, false},
        {"a burst long used up by a slower stream", steady(8192, 0, 6000), 6000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandOverPacing pacing;
        for (const Arrival& a : c.arrivals)
            pacing.received(a.atMs, a.bytes);
        EXPECT_EQ(pacing.wellAhead(c.askedAtMs), c.wellAhead);
    }
}

// An Ogg page of one 200-byte packet (no checksum: nothing here reads it).
QByteArray oggPage(quint32 serial, qint64 granule, bool first, int body) {
    // The length is given because the literal holds a NUL, the version byte: without it the array
    // would end after "OggS" and every later field would sit one byte too early.
    QByteArray page("OggS\0", 5);
    // 0x02 is Ogg's flag for the first page of a logical stream.
    page += static_cast<char>(first ? 0x02 : 0x00);
    for (int i = 0; i < 8; ++i)
        page += static_cast<char>((granule >> (8 * i)) & 0xFF);
    for (int i = 0; i < 4; ++i)
        page += static_cast<char>((serial >> (8 * i)) & 0xFF);
    page += QByteArray(8, '\0'); // sequence number, checksum
    page += static_cast<char>(1);
    // A lacing value below 255 ends the packet, so one segment is enough. The page is 27 header
    // bytes, this one and the body: 228 bytes.
    page += static_cast<char>(200);
    // The starting value depends on `body`, so pages of one stream differ in content: body 1
    // starts at 17, body 2 at 34, body 100 at 1700 % 253 = 182.
    for (int k = 0; k < 200; ++k)
        page += static_cast<char>((body * 17 + k) % 253);
    return page;
}
QByteArray oggHeaders(quint32 serial) {
    return oggPage(serial, 0, true, 1) + oggPage(serial, 0, false, 2) + oggPage(serial, 0, false, 3);
}
// Pages `from` up to, not including, `to`. A page depends only on its serial and index, so the
// ranges 0 to 40 and 30 to 60 share pages 30 to 39 byte for byte. Granules start at 1000, while
// header pages have 0.
QByteArray oggAudio(quint32 serial, int from, int to) {
    QByteArray out;
    for (int i = from; i < to; ++i)
        out += oggPage(serial, 1000 + i * 960, false, 100 + i);
    return out;
}

// The overlap cases settle at 0 ms: a join found by matching bytes needs no wait. The gap cases
// do, and pairs with the same bytes but different times pin both sides of it. Streams 7 and 9
// carry the same packets, so only the page headers tell them apart.
TEST(StreamSplice, TheFreshStreamCarriesOnAfterWhatTheFeedHadOrAtAFrameOrPage) {
    const struct {
        const char* name;
        StreamSplice::Format format;
        QByteArray old, fresh;
        std::optional<double> bytesPerMs; // the stream's rate, if measured
        qint64 settleAtMs;                // after the fresh bytes came at 0
        StreamSplice::Join join;
        // Empty while the answer is NotYet. Otherwise it starts at the join, so the 300-byte tail
        // of a cut frame must be gone.
        QByteArray joined;
    } cases[] = {
        {"MPEG, the burst overlaps", StreamSplice::Format::Mpeg, mpegFrames(0, 40), mpegFrames(30, 60), 40.0,
         0, StreamSplice::Join::AfterOverlap, mpegFrames(40, 60)},
        {"MPEG, a gap, burst over", StreamSplice::Format::Mpeg, mpegFrames(0, 40),
         mpegFrames(70, 71).right(300) + mpegFrames(71, 90), 40.0, 150, StreamSplice::Join::AtBoundary,
         mpegFrames(71, 90)},
        {"MPEG, a gap, the burst still coming",
         StreamSplice::Format::Mpeg,
         mpegFrames(0, 40),
         mpegFrames(70, 71).right(300) + mpegFrames(71, 90),
         40.0,
         50,
         StreamSplice::Join::NotYet,
         {}},
        {"MPEG, a gap, the rate unknown: joined after the longest wait", StreamSplice::Format::Mpeg,
         mpegFrames(0, 40), mpegFrames(70, 90), std::nullopt, StreamSplice::kJoinWaitMs,
         StreamSplice::Join::AtBoundary, mpegFrames(70, 90)},
        {"MPEG, a gap, the rate unknown, before the longest wait",
         StreamSplice::Format::Mpeg,
         mpegFrames(0, 40),
         mpegFrames(70, 90),
         std::nullopt,
         StreamSplice::kJoinWaitMs - 1,
         StreamSplice::Join::NotYet,
         {}},
        {"Ogg, the burst overlaps", StreamSplice::Format::Ogg, oggHeaders(7) + oggAudio(7, 0, 40),
         oggHeaders(7) + oggAudio(7, 30, 60), 40.0, 0, StreamSplice::Join::AfterOverlap, oggAudio(7, 40, 60)},
        {"Ogg, a gap: the same stream's headers passed over", StreamSplice::Format::Ogg,
         oggHeaders(7) + oggAudio(7, 0, 40), oggHeaders(7) + oggAudio(7, 80, 120), 40.0, 150,
         StreamSplice::Join::AtBoundary, oggAudio(7, 80, 120)},
        {"Ogg, another stream: a new chain, with its headers", StreamSplice::Format::Ogg,
         oggHeaders(7) + oggAudio(7, 0, 40), oggHeaders(9) + oggAudio(9, 0, 40), 40.0, 150,
         StreamSplice::Join::AtBoundary, oggHeaders(9) + oggAudio(9, 0, 40)},
        {"another format joins at its first byte", StreamSplice::Format::Other, QByteArray(5000, 'a'),
         QByteArray(3000, 'b'), 40.0, 150, StreamSplice::Join::AtBoundary, QByteArray(3000, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamSplice splice(c.old, c.format);
        // The fresh bytes in pieces that cut frames and pages anywhere.
        for (qsizetype at = 0; at < c.fresh.size(); at += 777)
            splice.add(0, c.fresh.mid(at, 777));
        // Called once all the pieces are in, as the time that passes without a match is what lets
        // a gap be joined.
        splice.settle(c.settleAtMs, c.bytesPerMs);
        EXPECT_EQ(splice.join(), c.join);
        EXPECT_EQ(splice.takeJoined(), c.joined);
    }
}

TEST(StreamSplice, AFreshStreamTooLongWithoutTheOldEndJoinsAtItsFirstFrame) {
    StreamSplice splice(mpegFrames(0, 40), StreamSplice::Format::Mpeg);
    // One frame more than fits in kSearchBytes, counting 1044 bytes a frame: a limit of 10000
    // would give 9 + 1 = 10 frames, 10440 bytes. Without its last frame the stream is still within
    // the limit. settle() is not called, so size alone must bring the join.
    const QByteArray fresh = mpegFrames(1000, 1000 + StreamSplice::kSearchBytes / 1044 + 1);
    splice.add(0, fresh.left(fresh.size() - 1044));
    EXPECT_EQ(splice.join(), StreamSplice::Join::NotYet);
    splice.add(0, fresh.right(1044));
    EXPECT_EQ(splice.join(), StreamSplice::Join::AtBoundary);
    EXPECT_EQ(splice.takeJoined(), fresh);
}

} // namespace
