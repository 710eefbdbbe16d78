// Playlist recognition (sniffPayload) and parsing of ASX, PLS, M3U, XSPF and [Reference]
// files. Readers are lenient: real playlists are often hand-written or generated badly.
#include "Playlist.h"

#include "LenientXml.h"
#include "TextDecoding.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <map>

namespace tunivox {

namespace {

// ---------------------------------------------------------------- shared helpers

QStringList splitLines(const QString& text) {
    // CR LF, LF and CR-only line ends all occur.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    return text.split(lineEnd);
}

QString trimmedStart(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i].isSpace() || text[i] == QChar(0xFEFF)))
        ++i;
    return text.mid(i);
}

// "scheme:" of at least two characters (so a Windows drive letter is a path).
bool hasScheme(QStringView address) {
    qsizetype i = 0;
    if (address.isEmpty() || !(address[0].isLetter() && address[0].unicode() < 128))
        return false;
    while (i < address.size()) {
        const QChar c = address[i];
        if (c == u':')
            return i >= 2;
        const bool schemeChar =
            c.unicode() < 128 && (c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.');
        if (!schemeChar)
            return false;
        ++i;
    }
    return false;
}

// Absolute addresses are kept exactly as given; relative ones are resolved against the
// playlist's own address. Empty when there is nothing to keep.
QString resolveAddress(const QString& given, const QUrl& base) {
    const QString address = given.trimmed();
    if (address.isEmpty())
        return {};
    if (hasScheme(address) || !base.isValid() || base.isEmpty())
        return address;
    const QUrl relative(address, QUrl::TolerantMode);
    if (!relative.isValid())
        return address;
    return base.resolved(relative).toString();
}

// PLS and #EXTINF lengths: a positive number of seconds; anything else (-1 live, 0,
// text) is unknown.
double secondsFrom(QStringView text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return ok && value > 0 ? value : -1;
}

bool hasTextShape(const QString& text) {
    // NUL and most other control characters never appear in a text playlist.
    int controls = 0;
    for (QChar c : text) {
        if (c.unicode() == 0)
            return false;
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\r' && c != u'\n' && c != u'\f')
            ++controls;
    }
    return controls * 20 <= text.size();
}

bool isUrlLine(QStringView line) {
    const qsizetype colon = line.indexOf(u"://");
    return colon >= 2 && hasScheme(line) && line.indexOf(u':') == colon && colon + 3 < line.size();
}

// Lines that are addresses or '#' comments only, with at least one address.
bool looksLikeAddressLines(const QString& text) {
    if (!hasTextShape(text))
        return false;
    bool any = false;
    for (const QString& raw : splitLines(text)) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (!isUrlLine(line))
            return false;
        any = true;
    }
    return any;
}

bool hasNonCommentLine(const QString& text) {
    for (const QString& raw : splitLines(text)) {
        const QString line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith(u'#'))
            return true;
    }
    return false;
}

bool hasHlsTag(const QString& text) {
    for (const QString& raw : splitLines(text)) {
        const QString line = raw.trimmed();
        if (line.startsWith(u"#EXT-X-TARGETDURATION") || line.startsWith(u"#EXT-X-STREAM-INF") ||
            line.startsWith(u"#EXT-X-MEDIA-SEQUENCE"))
            return true;
    }
    return false;
}

bool startsWithExtM3u(const QString& trimmed) {
    if (!trimmed.startsWith(u"#EXTM3U"))
        return false;
    return trimmed.size() == 7 || trimmed[7].isSpace();
}

bool startsWithSection(const QString& trimmed, QStringView section) {
    return trimmed.startsWith(section, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------- binary media

bool isMpegFrameHeader(QByteArrayView b) {
    if (b.size() < 4)
        return false;
    const auto b0 = static_cast<uchar>(b[0]), b1 = static_cast<uchar>(b[1]), b2 = static_cast<uchar>(b[2]);
    if (b0 != 0xFF || (b1 & 0xE0) != 0xE0)
        return false;
    const int version = (b1 >> 3) & 3, layer = (b1 >> 1) & 3;
    if (layer == 0) {
        // ADTS (AAC): MPEG version bits 0 or 2 with layer 00, and a valid sampling index.
        return (b1 & 0xF6) == 0xF0 && ((b2 >> 2) & 0x0F) < 13;
    }
    const int bitrate = b2 >> 4, rate = (b2 >> 2) & 3;
    return version != 1 && bitrate != 15 && rate != 3;
}

// An MPEG audio frame's length in bytes from its header (layer I-III); 0 if not a header
// or a free-format one. `key` gets the bits that stay the same from frame to frame.
int mpegAudioFrameLength(QByteArrayView b, int* key) {
    if (b.size() < 4)
        return 0;
    const auto b1 = static_cast<uchar>(b[1]), b2 = static_cast<uchar>(b[2]);
    if (static_cast<uchar>(b[0]) != 0xFF || (b1 & 0xE0) != 0xE0)
        return 0;
    const int version = (b1 >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (b1 >> 1) & 3;   // 3: I, 2: II, 1: III
    const int bitrateIndex = b2 >> 4, rateIndex = (b2 >> 2) & 3, padding = (b2 >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // MPEG-1 I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // MPEG-1 II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // MPEG-1 III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // MPEG-2 I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // MPEG-2 II, III
    };
    static const int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
    const int bitrate = kBitrates[table][bitrateIndex] * 1000;
    const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    *key = (b1 << 8) | (b2 & 0x0C);
    if (layer == 3)
        return (12 * bitrate / rate + padding) * 4;
    return (layer == 1 && !mpeg1 ? 72 : 144) * bitrate / rate + padding;
}

bool isBinaryMedia(QByteArrayView b) {
    static const char asfGuid[] = "\x30\x26\xB2\x75\x8E\x66\xCF\x11";
    if (b.startsWith("ID3") || b.startsWith("OggS") || b.startsWith("fLaC") || b.startsWith("#!AMR") ||
        b.startsWith(QByteArrayView(asfGuid, 8)))
        return true;
    if (b.startsWith("RIFF") && b.size() >= 12)
        return true;
    if (b.size() >= 8 && b.sliced(4, 4) == "ftyp")
        return true;
    return false;
}

bool typeIs(const QByteArray& type, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (type == name)
            return true;
    return false;
}

// ---------------------------------------------------------------- ASX

class AsxReader : public xml::Handler {
public:
    explicit AsxReader(const QUrl& base) : m_base(base) {}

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
            m_openEntries.push_back(m_entries.size() - 1);
        } else if (name == u"ref") {
            if (PlaylistEntry* entry = current())
                addRef(*entry, element.attribute(u"href"));
        } else if (name == u"entryref") {
            // A reference to another playlist: an entry of its own whose address is it.
            PlaylistEntry entry;
            addRef(entry, element.attribute(u"href"));
            m_entries.push_back(std::move(entry));
        } else if (name == u"param") {
            if (PlaylistEntry* entry = current()) {
                const QString paramName = element.attribute(u"name").trimmed();
                if (!paramName.isEmpty())
                    entry->attributes.set(paramName, element.attribute(u"value"));
            }
        } else if (name == u"title" || name == u"author" || name == u"copyright" || name == u"abstract") {
            m_capture = name.toUpper();
            m_captureDepth = depth;
            m_captured.clear();
        }
    }

    void end(const xml::Element& element, int depth) override {
        if (!m_capture.isEmpty() && depth == m_captureDepth) {
            const QString value = m_captured.trimmed();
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

std::optional<Playlist> parseAsx(const QString& text, const QUrl& base) {
    if (xml::rootElement(text).lowerName != u"asx")
        return std::nullopt;
    AsxReader reader(base);
    xml::read(text, reader);
    return reader.take();
}

// ---------------------------------------------------------------- XSPF

class XspfReader : public xml::Handler {
public:
    explicit XspfReader(const QUrl& base) { m_bases.push_back(base); }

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
        m_bases.push_back(base);

        const QString& name = element.lowerName;
        if (name == u"track" && m_trackDepth < 0) {
            m_trackDepth = depth;
            m_playlist.entries.emplace_back();
            m_freeDownload.clear();
            return;
        }
        const bool inTrack = m_trackDepth >= 0 && depth == m_trackDepth + 1;
        const bool inPlaylist = depth == 1 && name == u"title";
        if (inTrack || inPlaylist) {
            m_capture = element;
            m_captureDepth = depth;
            m_captured.clear();
        }
    }

    void end(const xml::Element& element, int depth) override {
        if (m_captureDepth == depth) {
            finishField(depth);
            m_captureDepth = -1;
        }
        if (depth == m_trackDepth) {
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
            if (m_playlist.title.isEmpty())
                m_playlist.title = value;
            return;
        }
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
            const QString key = rel.section(QRegularExpression(QStringLiteral("[/#]")), -1);
            if (!key.isEmpty() && !value.isEmpty())
                entry.attributes.set(key, value);
        } else if (name != u"extension" && name != u"identifier" && !value.isEmpty()) {
            entry.attributes.set(m_capture.name, value); // trackNum, info, annotation, ...
        }
    }

    Playlist m_playlist;
    std::vector<QUrl> m_bases;
    int m_trackDepth = -1;
    QString m_freeDownload;
    xml::Element m_capture;
    int m_captureDepth = -1;
    QString m_captured;
};

std::optional<Playlist> parseXspf(const QString& text, const QUrl& base) {
    if (xml::rootElement(text).lowerName != u"playlist")
        return std::nullopt;
    XspfReader reader(base);
    xml::read(text, reader);
    return reader.take();
}

// ---------------------------------------------------------------- PLS and [Reference]

// Key=value lines under a [section] header; numbered keys ("File3", "Ref1") gathered by
// number. Gaps in the numbering are skipped, and NumberOfEntries is not trusted.
struct NumberedKeys {
    std::map<int, std::map<QString, QString>> byNumber; // number -> lower-case key -> value
};

std::optional<NumberedKeys> readNumberedKeys(const QString& text, QStringView section) {
    const QString trimmed = trimmedStart(text);
    if (!startsWithSection(trimmed, section))
        return std::nullopt;
    static const QRegularExpression numbered(QStringLiteral("^([A-Za-z]+)(\\d{1,9})$"));
    NumberedKeys keys;
    const QStringList lines = splitLines(trimmed);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toLower();
        const auto match = numbered.match(key);
        if (!match.hasMatch())
            continue;
        keys.byNumber[match.captured(2).toInt()][match.captured(1)] = line.mid(eq + 1).trimmed();
    }
    return keys;
}

std::optional<Playlist> parsePls(const QString& text, const QUrl& base) {
    const auto keys = readNumberedKeys(text, u"[playlist]");
    if (!keys)
        return std::nullopt;
    Playlist playlist;
    for (const auto& [number, fields] : keys->byNumber) {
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
        if (address.isEmpty())
            continue;
        PlaylistEntry entry;
        entry.refs.append(address);
        playlist.entries.push_back(std::move(entry));
    }
    return playlist;
}

// ---------------------------------------------------------------- M3U

// "#EXTINF:<length> [key="value" ...],<title>": the title is everything after the first
// comma outside quotes, commas and " - " included.
void readExtinf(QStringView info, QString& title, double& duration) {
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
    duration = secondsFrom(head.first(lengthEnd));
    title = comma < 0 ? QString() : info.sliced(comma + 1).trimmed().toString();
}

std::optional<Playlist> parseM3u(const QString& text, const QUrl& base) {
    if (text.trimmed().isEmpty() || !hasTextShape(text))
        return std::nullopt;
    Playlist playlist;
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
        pendingTitle.clear();
        pendingDuration = -1;
    }
    return playlist;
}

} // namespace

// ---------------------------------------------------------------- public

QByteArray decoderCapsFor(QByteArrayView firstBytes) {
    if (isBinaryMedia(firstBytes))
        return {}; // a container or a tag first (ID3's tags are read by its own reader)
    const qsizetype size = firstBytes.size();
    for (qsizetype at = 0; at + 4 <= size; ++at) {
        int key = 0, nextKey = 0;
        const int length = mpegAudioFrameLength(firstBytes.sliced(at), &key);
        if (length == 0)
            continue;
        if (at + length + 4 > size)
            continue; // its next frame is not here yet: nothing proven by this one
        if (mpegAudioFrameLength(firstBytes.sliced(at + length), &nextKey) > 0 && nextKey == key)
            return QByteArrayLiteral("audio/mpeg, mpegversion=(int)1");
    }
    return {};
}

PayloadKind sniffPayload(const QByteArray& contentType, const QByteArray& firstBytes) {
    if (firstBytes.isEmpty())
        return PayloadKind::Unknown;
    if (isBinaryMedia(firstBytes))
        return PayloadKind::Media;

    const QString text = trimmedStart(decodeLenientText(firstBytes));
    if (text.startsWith(u'<')) {
        const xml::Element root = xml::rootElement(text);
        if (root.lowerName == u"asx")
            return PayloadKind::Asx;
        if (root.lowerName == u"playlist" && (root.attribute(u"xmlns").contains(u"xspf.org") ||
                                              text.contains(u"<trackList", Qt::CaseInsensitive)))
            return PayloadKind::Xspf;
    } else if (startsWithSection(text, u"[playlist]")) {
        return PayloadKind::Pls;
    } else if (startsWithSection(text, u"[Reference]")) {
        return PayloadKind::Reference;
    } else if (startsWithExtM3u(text) || looksLikeAddressLines(text)) {
        return hasHlsTag(text) ? PayloadKind::Hls : PayloadKind::M3u;
    }

    if (isMpegFrameHeader(firstBytes))
        return PayloadKind::Media;

    // The bytes decided nothing: the type may still tell.
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    if (typeIs(type, {"audio/x-mpegurl", "audio/mpegurl", "application/x-mpegurl",
                      "application/vnd.apple.mpegurl"})) {
        // A plain list of (possibly relative) paths.
        if (!text.startsWith(u'<') && hasTextShape(text) && hasNonCommentLine(text))
            return hasHlsTag(text) ? PayloadKind::Hls : PayloadKind::M3u;
        return PayloadKind::Unknown;
    }
    if (typeIs(type,
               {"audio/x-scpls", "audio/scpls", "application/pls+xml", "application/xspf+xml",
                "audio/x-ms-wax", "video/x-ms-wax", "video/x-ms-wvx", "video/x-ms-asx", "audio/x-ms-asx"}))
        return PayloadKind::Unknown;
    if (type.startsWith("audio/") || type.startsWith("video/") || type == "application/ogg" ||
        type == "application/octet-stream")
        return PayloadKind::Media;
    return PayloadKind::Unknown;
}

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
    const QString text = decodeLenientText(bytes);
    switch (kind) {
    case PayloadKind::Asx:
        return parseAsx(text, base);
    case PayloadKind::Xspf:
        return parseXspf(text, base);
    case PayloadKind::Pls:
        return parsePls(text, base);
    case PayloadKind::Reference:
        return parseReference(text, base);
    case PayloadKind::M3u:
        return parseM3u(text, base);
    default:
        return std::nullopt;
    }
}

bool isFetchable(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

} // namespace tunivox
