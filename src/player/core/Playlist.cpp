// Playlist parsing: one reader per format (PlaylistReaders.h); sniffing in PayloadSniffer.cpp.
#include "player/core/Playlist.h"

#include "player/core/AsxReader.h"
#include "player/core/M3uReader.h"
#include "player/core/PlaylistStart.h"
#include "player/core/PlsReader.h"
#include "player/core/ReferenceReader.h"
#include "player/core/TextDecoding.h"
#include "player/core/XspfReader.h"

namespace tunivox {

// Turns a fetched body into a playlist once its kind is known: the bytes become text, the XML
// kinds are checked for entity declarations, leading junk is cut off, and the reader for that kind
// gets the rest with the base address. Kinds that isPlaylist() turns down get nothing from
// parsePlaylist() either, so a new kind has to be added to both switches.
bool isPlaylist(PayloadKind kind) {
    switch (kind) {
    case PayloadKind::Asx:
    case PayloadKind::Pls:
    case PayloadKind::M3u:
    case PayloadKind::Xspf:
    case PayloadKind::Reference:
        return true;
    default:
        return false;
    }
}

std::optional<Playlist> parsePlaylist(PayloadKind kind, const QByteArray& bytes, const QUrl& base) {
    if (bytes.isEmpty())
        return std::nullopt;
    const QString decoded = decodeLenientText(bytes);
    // Checked on the whole decoded text, because playlistStart() may drop a first line and a
    // declaration on it would then go unnoticed.
    if ((kind == PayloadKind::Asx || kind == PayloadKind::Xspf) && declaresEntities(decoded))
        return std::nullopt;
    const QString text = playlistStart(decoded).toString();
    switch (kind) {
    case PayloadKind::Asx:
        return playlist::parseAsx(text, base);
    case PayloadKind::Xspf:
        return playlist::parseXspf(text, base);
    case PayloadKind::Pls:
        return playlist::parsePls(text, base);
    case PayloadKind::Reference:
        return playlist::parseReference(text, base);
    case PayloadKind::M3u:
        return playlist::parseM3u(text, base);
    default:
        return std::nullopt;
    }
}

} // namespace tunivox
