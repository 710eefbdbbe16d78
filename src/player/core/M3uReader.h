// The M3U and extended M3U (address lines, #EXTINF titles) reader behind parsePlaylist(). Returns nothing
// when the text is not a playlist of its format. Lenient: real playlists are often hand-written or generated
// badly.
#pragma once

#include "player/core/Playlist.h"

namespace tunivox::playlist {

std::optional<Playlist> parseM3u(const QString& text, const QUrl& base);

} // namespace tunivox::playlist
