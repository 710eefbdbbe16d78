// The playlist readers, one per format, behind parsePlaylist(). Each returns nothing when
// the text is not a playlist of its format. Readers are lenient: real playlists are often
// hand-written or generated badly.
#pragma once

#include "player/core/Playlist.h"

namespace tunivox::playlist {

std::optional<Playlist> parseAsx(const QString& text, const QUrl& base);
std::optional<Playlist> parseXspf(const QString& text, const QUrl& base);
std::optional<Playlist> parsePls(const QString& text, const QUrl& base);
std::optional<Playlist> parseReference(const QString& text, const QUrl& base);
std::optional<Playlist> parseM3u(const QString& text, const QUrl& base);

} // namespace tunivox::playlist
