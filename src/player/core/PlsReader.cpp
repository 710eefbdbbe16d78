// PLS: [playlist] with File<n>, Title<n> and Length<n>.
#include "player/core/PlsReader.h"
#include "player/core/PlaylistText.h"

namespace tunivox::playlist {

// Walks the numbers in ascending order, whatever order the lines came in, and gives each usable
// one an entry with a single ref. No keys at all means nullopt; a section without a usable file
// address still gives a playlist, an empty one.
std::optional<Playlist> parsePls(const QString& text, const QUrl& base) {
    const auto keys = readNumberedKeys(text, u"[playlist]");
    if (!keys)
        return std::nullopt;
    Playlist playlist;
    for (const auto& [number, fields] : keys->byNumber) {
        // Keys are stored without their number: "File3=a.mp3" is looked up as "file" under 3.
        auto file = fields.find(QStringLiteral("file"));
        if (file == fields.end())
            continue;
        PlaylistEntry entry;
        const QString address = resolveAddress(file->second, base);
        if (address.isEmpty())
            continue;
        entry.refs.append(address);
        if (auto title = fields.find(QStringLiteral("title"));
            title != fields.end() && !title->second.isEmpty())
            entry.attributes.set(QStringLiteral("TITLE"), title->second);
        if (auto length = fields.find(QStringLiteral("length")); length != fields.end())
            entry.durationSeconds = secondsFrom(length->second);
        playlist.entries.push_back(std::move(entry));
    }
    return playlist;
}

} // namespace tunivox::playlist
