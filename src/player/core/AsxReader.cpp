// ASX: XML whose root element is asx, any letter case; entries, refs, entryrefs and params.
#include "player/core/AsxReader.h"
#include "player/core/LenientXml.h"
#include "player/core/PlaylistText.h"

namespace tunivox::playlist {

namespace {

// Builds the playlist from the XML events: start() opens entries and begins a capture, text() adds
// to the capture, and end() stores it and closes entries.
class AsxReader : public xml::Handler {
public:
    explicit AsxReader(const QUrl& base) : m_base(base) {}

    // Moves the entries out, so it is meant to be called once, after reading. Entries without an
    // address are dropped, such as an entryref whose href did not resolve.
    Playlist take() {
        Playlist playlist;
        playlist.title = m_title;
        for (auto& entry : m_entries)
            if (!entry.refs.isEmpty())
                playlist.entries.push_back(std::move(entry));
        return playlist;
    }

    void start(const xml::Element& element, int depth) override {
        const QString& name = element.lowerName;
        if (name == u"entry") {
            // Its place is where it starts, so nested entries keep document order.
            m_entries.emplace_back();
            // An index, not a pointer: m_entries may reallocate when a nested entry or an entryref
            // is added.
            m_openEntries.push_back(m_entries.size() - 1);
        } else if (name == u"ref") {
            // A ref outside an entry is passed over.
            if (PlaylistEntry* entry = current())
                addRef(*entry, element.attribute(u"href"));
        } else if (name == u"entryref") {
            // A reference to another playlist: an entry of its own whose address is it.
            PlaylistEntry entry;
            addRef(entry, element.attribute(u"href"));
            // It is not opened, so params and titles after it still go to the entry around it.
            m_entries.push_back(std::move(entry));
        } else if (name == u"param") {
            if (PlaylistEntry* entry = current()) {
                const QString paramName = element.attribute(u"name").trimmed();
                if (!paramName.isEmpty())
                    entry->attributes.set(paramName, element.attribute(u"value"));
            }
        } else if (name == u"title" || name == u"author" || name == u"copyright" || name == u"abstract") {
            // The element name becomes the attribute key: both "Title" and "title" give TITLE.
            m_capture = name.toUpper();
            m_captureDepth = depth;
            m_captured.clear();
        }
    }

    void end(const xml::Element& element, int depth) override {
        // Only the depth that began the capture ends it, so a title with nested elements keeps
        // their text too.
        if (!m_capture.isEmpty() && depth == m_captureDepth) {
            const QString value = m_captured.trimmed();
            // Inside an entry the value belongs to that entry. Outside, only the first non-empty
            // title is used, as the playlist's own.
            if (PlaylistEntry* entry = current())
                entry->attributes.set(m_capture, value);
            else if (m_capture == u"TITLE" && m_title.isEmpty())
                m_title = value;
            m_capture.clear();
        }
        if (element.lowerName == u"entry" && !m_openEntries.empty())
            m_openEntries.pop_back();
    }

    void text(const QString& text) override {
        if (!m_capture.isEmpty())
            m_captured += text;
    }

private:
    // The innermost open entry. The pointer holds only until m_entries grows.
    PlaylistEntry* current() { return m_openEntries.empty() ? nullptr : &m_entries[m_openEntries.back()]; }

    void addRef(PlaylistEntry& entry, const QString& href) {
        const QString address = resolveAddress(href, m_base);
        if (!address.isEmpty())
            entry.refs.append(address);
    }

    QUrl m_base;
    QString m_title;
    std::vector<PlaylistEntry> m_entries;
    std::vector<size_t> m_openEntries;
    QString m_capture; // the attribute being read (TITLE, AUTHOR, ...), empty when none
    int m_captureDepth = -1;
    QString m_captured;
};

} // namespace

// An asx root without usable entries still gives a playlist, an empty one; nullopt means another
// format.
std::optional<Playlist> parseAsx(const QString& text, const QUrl& base) {
    if (xml::rootElement(text).lowerName != u"asx")
        return std::nullopt;
    AsxReader reader(base);
    xml::read(text, reader);
    return reader.take();
}

} // namespace tunivox::playlist
