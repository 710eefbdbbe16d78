// M3U and extended M3U: address lines, #EXTINF titles and lengths.
#include "player/core/M3uReader.h"
#include "player/core/PlaylistText.h"

namespace tunivox::playlist {

namespace {

// "#EXTINF:<length> [key="value" ...],<title>": the title is everything after the first
// comma outside quotes, commas and " - " included.
void readExtinf(QStringView info, QString& title, double& duration) {
    // Quotes are tracked because attribute values may hold commas: in `-1 name="A, B",Radio One`
    // the split falls after the closing quote, giving the title "Radio One".
    bool quoted = false;
    qsizetype comma = -1;
    for (qsizetype i = 0; i < info.size(); ++i) {
        if (info[i] == u'"')
            quoted = !quoted;
        else if (info[i] == u',' && !quoted) {
            comma = i;
            break;
        }
    }
    const QStringView head = comma < 0 ? info : info.first(comma);
    qsizetype lengthEnd = 0;
    while (lengthEnd < head.size() && !head[lengthEnd].isSpace())
        ++lengthEnd;
    // Only the text before the first blank is taken as the length, here "-1". Without a usable
    // comma the title is emptied, replacing one from an earlier #EXTINF.
    duration = secondsFrom(head.first(lengthEnd));
    title = comma < 0 ? QString() : info.sliced(comma + 1).trimmed().toString();
}

} // namespace

std::optional<Playlist> parseM3u(const QString& text, const QUrl& base) {
    if (text.trimmed().isEmpty() || !hasTextShape(text))
        return std::nullopt;
    Playlist playlist;
    // What an #EXTINF line said waits here for the next address line. Blank lines and other '#'
    // lines in between leave it untouched.
    QString pendingTitle;
    double pendingDuration = -1;
    for (const QString& raw : splitLines(text)) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(u'#')) {
            if (line.startsWith(u"#EXTINF:", Qt::CaseInsensitive))
                readExtinf(QStringView(line).sliced(8), pendingTitle, pendingDuration);
            continue;
        }
        PlaylistEntry entry;
        entry.refs.append(resolveAddress(line, base));
        if (!pendingTitle.isEmpty())
            entry.attributes.set(QStringLiteral("TITLE"), pendingTitle);
        entry.durationSeconds = pendingDuration;
        playlist.entries.push_back(std::move(entry));
        // Cleared after each entry, so an address without its own #EXTINF gets no title and a
        // duration of -1 rather than its predecessor's.
        pendingTitle.clear();
        pendingDuration = -1;
    }
    return playlist;
}

} // namespace tunivox::playlist
