// What media looks like in its first bytes: container and tag signatures, MPEG audio frame
// headers.
#pragma once

#include <QByteArrayView>

namespace tunivox::playlist {

// A container or tag signature (ID3, Ogg, FLAC, AMR, ASF, RIFF, MP4).
bool isBinaryMedia(QByteArrayView b);
// An MPEG audio (layer I-III) or ADTS frame header at the start.
bool isMpegFrameHeader(QByteArrayView b);

} // namespace tunivox::playlist
