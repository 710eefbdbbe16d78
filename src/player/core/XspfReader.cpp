// XSPF: tracks with locations, titles, creators, images, durations and meta; xml:base nests.
#include "player/core/XspfReader.h"
#include "player/core/LenientXml.h"
#include "player/core/PlaylistText.h"

#include <QRegularExpression>
#include <algorithm>

namespace tunivox::playlist {

namespace {

// Builds the playlist from the parser's start, text and end calls. One field is captured at a
// time: a direct child of a track, or a title right below the root (depth 0). Its text is gathered
// until its end tag, when finishField() stores it. Text of elements nested in the field is added
// to it.
class XspfReader : public xml::Handler {
public:
    // The document's own address stays at the bottom of the stack, so back() is valid for the root
    // element too.
    explicit XspfReader(const QUrl& base) { m_bases.push_back(base); }

    // Tracks without an address can be dropped only here, since their locations arrive after the
    // entry is made. Moves the playlist out, so call it once, after reading.
    Playlist take() {
        m_playlist.entries.erase(std::remove_if(m_playlist.entries.begin(), m_playlist.entries.end(),
                                                [](const PlaylistEntry& e) { return e.refs.isEmpty(); }),
                                 m_playlist.entries.end());
        return std::move(m_playlist);
    }

    void start(const xml::Element& element, int depth) override {
        // xml:base nests: each element's base is its own resolved against its parent's.
        QUrl base = m_bases.back();
        if (element.hasAttribute(u"xml:base") && base.isValid())
            base = base.resolved(QUrl(element.attribute(u"xml:base")));
        // Pushed for every element, with or without an xml:base, because end() pops once for each.
        m_bases.push_back(base);

        const QString& name = element.lowerName;
        // While a track is open, a track nested in it does not start another entry.
        if (name == u"track" && m_trackDepth < 0) {
            m_trackDepth = depth;
            m_playlist.entries.emplace_back();
            m_freeDownload.clear();
            return;
        }
        // With the track at depth 2, only elements at depth 3 are its fields; deeper ones are not
        // captured on their own.
        const bool inTrack = m_trackDepth >= 0 && depth == m_trackDepth + 1;
        const bool inPlaylist = depth == 1 && name == u"title";
        if (inTrack || inPlaylist) {
            m_capture = element;
            m_captureDepth = depth;
            m_captured.clear();
        }
    }

    void end(const xml::Element& element, int depth) override {
        // Must come before the pop below: the field's own xml:base is still on top of the stack,
        // so a relative location is resolved against it.
        if (m_captureDepth == depth) {
            finishField(depth);
            m_captureDepth = -1;
        }
        if (depth == m_trackDepth) {
            // Waits for the end of the track, so the download comes first whether its link stood
            // before or after the locations.
            if (!m_freeDownload.isEmpty())
                m_playlist.entries.back().refs.prepend(m_freeDownload);
            m_trackDepth = -1;
        }
        Q_UNUSED(element);
        m_bases.pop_back();
    }

    void text(const QString& text) override {
        if (m_captureDepth >= 0)
            m_captured += text;
    }

private:
    void finishField(int depth) {
        const QString name = m_capture.lowerName;
        const QString value = m_captured.trimmed();
        if (depth == 1) {
            // The first title that is not empty wins.
            if (m_playlist.title.isEmpty())
                m_playlist.title = value;
            return;
        }
        // The open track's entry: start() appended it, and no other is added until that track
        // ends.
        PlaylistEntry& entry = m_playlist.entries.back();
        if (name == u"location") {
            const QString address = resolveAddress(value, m_bases.back());
            if (!address.isEmpty())
                entry.refs.append(address);
        } else if (name == u"title") {
            entry.attributes.set(QStringLiteral("TITLE"), value);
        } else if (name == u"creator") {
            entry.attributes.set(QStringLiteral("Artist"), value);
        } else if (name == u"album") {
            entry.attributes.set(QStringLiteral("ALBUM"), value);
        } else if (name == u"image") {
            entry.attributes.set(QStringLiteral("LCOVER"), resolveAddress(value, m_bases.back()));
        } else if (name == u"duration") {
            // Milliseconds; anything but digits is ignored.
            bool ok = false;
            // "215000" becomes 215.0 seconds; zero leaves the duration unset.
            const qulonglong ms = value.toULongLong(&ok);
            if (ok && ms > 0)
                entry.durationSeconds = static_cast<double>(ms) / 1000.0;
        } else if (name == u"link") {
            // Last.fm lists a free download beside a play address that needs a session:
            // the download is tried first.
            if (m_capture.attribute(u"rel") == u"http://www.last.fm/freeTrackURL" && !value.isEmpty())
                m_freeDownload = resolveAddress(value, m_bases.back());
        } else if (name == u"meta") {
            // <meta rel="http://.../primaryGenre">: named after the last part of its rel.
            const QString rel = m_capture.attribute(u"rel");
            // A rel without "/" or "#" is taken whole; one that ends in either gives an empty key
            // and is skipped.
            const QString key = rel.section(QRegularExpression(QStringLiteral("[/#]")), -1);
            if (!key.isEmpty() && !value.isEmpty())
                entry.attributes.set(key, value);
        } else if (name != u"extension" && name != u"identifier" && !value.isEmpty()) {
            entry.attributes.set(m_capture.name, value); // trackNum, info, annotation, ...
        }
    }

    Playlist m_playlist;
    // One base per open element, the innermost last, above the document's own.
    std::vector<QUrl> m_bases;
    // -1 outside a track.
    int m_trackDepth = -1;
    QString m_freeDownload;
    // A copy of the start element: finishField() needs its name and its rel attribute when the
    // text is complete.
    xml::Element m_capture;
    // -1 while nothing is captured, which also makes text() ignore what it gets.
    int m_captureDepth = -1;
    QString m_captured;
};

} // namespace

// The root is checked first, so any other document gives nullopt, while a playlist without usable
// tracks gives an empty one.
std::optional<Playlist> parseXspf(const QString& text, const QUrl& base) {
    if (xml::rootElement(text).lowerName != u"playlist")
        return std::nullopt;
    XspfReader reader(base);
    xml::read(text, reader);
    return reader.take();
}

} // namespace tunivox::playlist
