// Playlist recognition and parsing. Pure: bytes in, entries out; no network.
#pragma once

#include "platform/WebAddress.h"
#include "player/core/MediaAttributes.h"
#include "player/core/PayloadSniffer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

namespace tunivox {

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
