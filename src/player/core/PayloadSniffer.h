// What an answer is, from its declared type and its first bytes: media, HLS, or a playlist
// of one of the formats the readers take. Pure.
#pragma once

#include <QByteArray>

namespace tunivox {

enum class PayloadKind {
    Unknown,   // neither a playlist nor something we recognise as media
    Media,     // audio (or other media) to hand to the decoder: MP3, AAC, Ogg, ASF, ...
    Hls,       // an HLS playlist (#EXT-X-TARGETDURATION / #EXT-X-STREAM-INF): handed to the engine whole
    Asx,       // XML whose root element is asx (any letter case)
    Pls,       // [playlist]
    M3u,       // M3U / extended M3U
    Xspf,      // XSPF
    Reference, // [Reference] files (Ref1=...)
    Refused,   // looks like a playlist, but one no reader here takes: XML that declares entities
};

// Decides from the response's Content-Type (may be empty) and its first bytes (up to a
// few KiB). The content wins over the type: an .asx name or an octet-stream type does not
// decide, and a text/html type with a PLS body is a PLS.
PayloadKind sniffPayload(const QByteArray& contentType, const QByteArray& firstBytes);

} // namespace tunivox
