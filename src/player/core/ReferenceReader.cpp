// [Reference] files: Ref<n>=address.
#include "player/core/ReferenceReader.h"
#include "player/core/PlaylistText.h"

namespace tunivox::playlist {

// Every numbered Ref becomes an entry of its own, in ascending number, not an alternative address
// within one entry. Nullopt is passed on when no keys were read.
std::optional<Playlist> parseReference(const QString& text, const QUrl& base) {
    const auto keys = readNumberedKeys(text, u"[Reference]");
    if (!keys)
        return std::nullopt;
    Playlist playlist;
    for (const auto& [number, fields] : keys->byNumber) {
        auto ref = fields.find(QStringLiteral("ref"));
        if (ref == fields.end())
            continue;
        const QString address = resolveAddress(ref->second, base);
        // Checked before the entry is made, so no entry is left without an address.
        if (address.isEmpty())
            continue;
        PlaylistEntry entry;
        entry.refs.append(address);
        playlist.entries.push_back(std::move(entry));
    }
    return playlist;
}

} // namespace tunivox::playlist
