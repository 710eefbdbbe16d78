// The ICY de-interleaver takes any bytes, keeps or drops none beyond the length bytes, and
// gives the same audio and metadata whatever the pieces the bytes arrive in. The first two
// bytes set the metadata interval (0..4095), the third the piece size (1..256).
#include "FuzzInput.h"
#include "player/core/IcyMetadata.h"

#include <QByteArrayView>
#include <algorithm>
#include <vector>

namespace {
tunivox::IcyDeinterleaver::Output deinterleave(int interval, QByteArrayView stream, qsizetype pieceSize) {
    tunivox::IcyDeinterleaver deinterleaver(interval);
    tunivox::IcyDeinterleaver::Output all;
    for (qsizetype pos = 0; pos < stream.size(); pos += pieceSize) {
        auto out = deinterleaver.feed(stream.sliced(pos, std::min(pieceSize, stream.size() - pos)));
        all.audio += out.audio;
        for (QByteArray& block : out.metadata)
            all.metadata.push_back(std::move(block));
    }
    return all;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const int interval = ((data[0] << 8) | data[1]) % 4096;
    const qsizetype pieceSize = data[2] + 1;
    const QByteArrayView stream(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));
    const auto whole = deinterleave(interval, stream, stream.size() + 1);
    const auto pieces = deinterleave(interval, stream, pieceSize);
    qsizetype out = whole.audio.size();
    for (const QByteArray& block : whole.metadata)
        out += block.size();
    TUNIVOX_FUZZ_CHECK(out <= stream.size());
    if (interval <= 0)
        TUNIVOX_FUZZ_CHECK(whole.audio == stream && whole.metadata.empty());
    TUNIVOX_FUZZ_CHECK(whole.audio == pieces.audio);
    TUNIVOX_FUZZ_CHECK(whole.metadata == pieces.metadata);
    return 0;
}
