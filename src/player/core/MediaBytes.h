// What media looks like in its first bytes: container and tag signatures, MPEG audio frame
// headers.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace tunivox::playlist {

// A container or tag signature (ID3, Ogg, FLAC, AMR, ASF, RIFF, MP4).
bool isBinaryMedia(QByteArrayView b);
// An MPEG audio (layer I-III) or ADTS frame header at the start.
bool isMpegFrameHeader(QByteArrayView b);

} // namespace tunivox::playlist

namespace tunivox {

// The media type to give the decoder when the first bytes prove it (two MPEG audio frames,
// layer I-III, one right after the other, and no tag or container before them; or an Ogg
// stream's first page opening a Vorbis, Opus, FLAC or Speex stream), else empty and the
// decoder searches for itself.
// The decoder's own search may try every container reader installed, loading their
// libraries, when a stream begins in the middle of a frame, as Icecast's streams do; on a
// first tune it loads the type finders' library first (about 15 ms on an Ogg stream).
QByteArray decoderCapsFor(QByteArrayView firstBytes);
// Whether more bytes may still prove the type: no proof yet, and an MPEG audio frame header
// whose frame runs past the bytes (a stream that begins mid-frame, at a high bit rate, may
// not show two whole frames in its first kilobyte).
bool decoderCapsMayFollow(QByteArrayView firstBytes);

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
