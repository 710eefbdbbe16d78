// The ASX (Windows media metafile: XML with an asx root, entries with refs and parameters) reader behind
// parsePlaylist(). Returns nothing when the text is not a playlist of its format. Lenient: real playlists are
// often hand-written or generated badly.
#pragma once

#include "player/core/Playlist.h"

namespace tunivox::playlist {

std::optional<Playlist> parseAsx(const QString& text, const QUrl& base);

} // namespace tunivox::playlist
