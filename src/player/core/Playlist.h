// Playlist recognition and parsing. Pure: bytes in, entries out; no network.
#pragma once

#include "platform/WebAddress.h"
#include "player/core/MediaAttributes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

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

bool isPlaylist(PayloadKind kind); // Asx, Pls, M3u, Xspf, Reference

struct PlaylistEntry {
    QStringList refs;            // addresses to try in order (the first that plays wins), resolved
    MediaAttributes attributes;  // TITLE, AUTHOR, ... (see the relay note for each format)
    double durationSeconds = -1; // -1 when unknown or live
};

struct Playlist {
    QString title; // the playlist's own title, if any (not an entry's)
    std::vector<PlaylistEntry> entries;
};

// Parses `bytes` as `kind`, resolving relative addresses against `base`. Returns nothing
// when the bytes are not a playlist of that kind (empty input, not the format). A valid
// playlist may have no entries (an empty ASX). Addresses are kept as given (relative ones
// resolved); which of them can be played is decided by isFetchable().
std::optional<Playlist> parsePlaylist(PayloadKind kind, const QByteArray& bytes, const QUrl& base);

} // namespace tunivox
