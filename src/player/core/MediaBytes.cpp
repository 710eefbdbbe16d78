// Media signatures in the first bytes, and the decoder type they prove (decoderCapsFor).
#include "player/core/MediaBytes.h"

namespace tunivox {

namespace {

// An MPEG audio frame's length in bytes from its header (layer I-III); 0 if not a header
// or a free-format one. `key` gets the bits that stay the same from frame to frame.
int mpegAudioFrameLength(QByteArrayView b, int* key) {
    if (b.size() < 4)
        return 0;
    const auto b1 = static_cast<uchar>(b[1]), b2 = static_cast<uchar>(b[2]);
    if (static_cast<uchar>(b[0]) != 0xFF || (b1 & 0xE0) != 0xE0)
        return 0;
    const int version = (b1 >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (b1 >> 1) & 3;   // 3: I, 2: II, 1: III
    const int bitrateIndex = b2 >> 4, rateIndex = (b2 >> 2) & 3, padding = (b2 >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2 I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2 II, III
    };
    static const int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const int bitrate = kBitrates[table][bitrateIndex] * 1000;
    const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    *key = (b1 << 8) | (b2 & 0x0C);
    if (layer == 3)
        return (12 * bitrate / rate + padding) * 4;
    return (layer == 1 && !mpeg1 ? 72 : 144) * bitrate / rate + padding;
}

// An Ogg stream's first page opening an audio codec's stream: "OggS", version 0, the
// beginning-of-stream flag, its whole lacing table, and the first packet's codec id. The
// type finder names such a stream audio/ogg; anything else is left to it.
bool isOggAudioStart(QByteArrayView b) {
    constexpr qsizetype kPageHeader = 27;
    if (b.size() < kPageHeader || !b.startsWith("OggS") || b[4] != '\0' ||
        (static_cast<uchar>(b[5]) & 0x02) == 0)
        return false;
    const qsizetype packet = kPageHeader + static_cast<uchar>(b[26]);
    if (b.size() <= packet)
        return false;
    static constexpr QByteArrayView kAudioCodecIds[] = {"\x01vorbis", "OpusHead", "\177FLAC", "Speex   "};
    const QByteArrayView first = b.sliced(packet);
    for (const QByteArrayView id : kAudioCodecIds) {
        if (first.startsWith(id))
            return true;
    }
    return false;
}

enum class MpegProof { Proven, Pending, None };

// The first MPEG audio frame from `from` on that the next frame follows at once (-1: none);
// `pending`: some frame header's next frame is not in the bytes yet.
qsizetype firstFrameRun(QByteArrayView b, qsizetype from, bool* pending) {
    const qsizetype size = b.size();
    for (qsizetype at = from; at + 4 <= size; ++at) {
        int key = 0, nextKey = 0;
        const int length = mpegAudioFrameLength(b.sliced(at), &key);
        if (length == 0)
            continue;
        if (at + length + 4 > size) {
            *pending = true; // its next frame is not here yet: nothing proven by this one
            continue;
        }
        if (mpegAudioFrameLength(b.sliced(at + length), &nextKey) > 0 && nextKey == key)
            return at;
    }
    return -1;
}

// Two MPEG audio frames one right after the other prove MPEG audio; a frame header whose
// frame runs past the bytes may still prove it once more bytes come.
MpegProof mpegAudioProof(QByteArrayView firstBytes) {
    if (playlist::isBinaryMedia(firstBytes))
        return MpegProof::None; // a container or a tag first (ID3's tags are read by its own reader)
    bool pending = false;
    if (firstFrameRun(firstBytes, 0, &pending) >= 0)
        return MpegProof::Proven;
    return pending ? MpegProof::Pending : MpegProof::None;
}

} // namespace

namespace playlist {

bool isMpegFrameHeader(QByteArrayView b) {
    if (b.size() < 4)
        return false;
    const auto b0 = static_cast<uchar>(b[0]), b1 = static_cast<uchar>(b[1]), b2 = static_cast<uchar>(b[2]);
    if (b0 != 0xFF || (b1 & 0xE0) != 0xE0)
        return false;
    const int version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3;
    if (layer == 0) {
        // ADTS (AAC): MPEG version bits 0 or 2 with layer 00, and a valid sampling index.
        return (b1 & 0xF6) == 0xF0 && ((b2 >> 2) & 0x0F) < 13;
    }
    const int bitrate = b2 >> 4, rate = (b2 >> 2) & 3;
    return version != 1 && bitrate != 15 && rate != 3;
}

bool isBinaryMedia(QByteArrayView b) {
    static const char asfGuid[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11";
    if (b.startsWith("ID3") || b.startsWith("OggS") || b.startsWith("fLaC") || b.startsWith("#!AMR") ||
        b.startsWith(QByteArrayView(asfGuid, 8)))
        return true;
    if (b.startsWith("RIFF") && b.size() >= 12)
        return true;
    if (b.size() >= 8 && b.sliced(4, 4) == "ftyp")
        return true;
    return false;
}

} // namespace playlist

QByteArray decoderCapsFor(QByteArrayView firstBytes) {
    if (isOggAudioStart(firstBytes))
        return QByteArrayLiteral("audio/ogg");
    if (mpegAudioProof(firstBytes) == MpegProof::Proven)
        return QByteArrayLiteral("audio/mpeg, mpegversion=(int)1");
    return {};
}

bool decoderCapsMayFollow(QByteArrayView firstBytes) {
    return mpegAudioProof(firstBytes) == MpegProof::Pending;
}

qsizetype mpegFrameRunAt(QByteArrayView b, qsizetype from) {
    bool pending = false;
    return firstFrameRun(b, from, &pending);
}

std::optional<OggPageHeader> oggPageHeader(QByteArrayView b) {
    constexpr qsizetype kPageHeader = 27;
    if (b.size() < kPageHeader || !b.startsWith("OggS") || b[4] != '\0')
        return std::nullopt;
    const auto byte = [&](qsizetype i) { return static_cast<quint64>(static_cast<uchar>(b[i])); };
    const qsizetype segments = static_cast<uchar>(b[26]);
    if (b.size() < kPageHeader + segments)
        return std::nullopt;
    OggPageHeader page;
    page.beginsStream = (byte(5) & 0x02) != 0;
    quint64 granule = 0;
    for (int i = 7; i >= 0; --i)
        granule = (granule << 8) | byte(6 + i);
    page.granule = static_cast<qint64>(granule);
    page.serial = static_cast<quint32>(byte(14) | byte(15) << 8 | byte(16) << 16 | byte(17) << 24);
    page.length = kPageHeader + segments;
    for (qsizetype i = 0; i < segments; ++i)
        page.length += static_cast<uchar>(b[kPageHeader + i]);
    return page;
}

} // namespace tunivox
