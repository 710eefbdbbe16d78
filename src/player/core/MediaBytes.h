// What media looks like in its first bytes: container and tag signatures, MPEG audio frame
// headers.
#pragma once

#include <QByteArrayView>
#include <optional>

namespace tunivox::playlist {

// A container or tag signature (ID3, Ogg, FLAC, AMR, ASF, RIFF, MP4).
bool isBinaryMedia(QByteArrayView b);
// An MPEG audio (layer I-III) or ADTS frame header at the start.
bool isMpegFrameHeader(QByteArrayView b);

} // namespace tunivox::playlist

namespace tunivox {

// Where a run of MPEG audio frames starts (a frame header whose next frame follows it),
// searched from `from`; -1 when none is in the bytes yet.
qsizetype mpegFrameRunAt(QByteArrayView b, qsizetype from = 0);

// An Ogg page's header at the start of `b` (version 0): its length with its body (which
// may not all be in `b`), stream serial, granule position and beginning-of-stream flag.
struct OggPageHeader {
    qsizetype length = 0;
    quint32 serial = 0;
    qint64 granule = 0;
    bool beginsStream = false;
};
std::optional<OggPageHeader> oggPageHeader(QByteArrayView b);

} // namespace tunivox
