// Payload sniffing: what an answer is, from its Content-Type and first bytes.
#include "player/core/PayloadSniffer.h"
#include "player/core/LenientXml.h"
#include "player/core/MediaBytes.h"
#include "player/core/Playlist.h"
#include "player/core/PlaylistStart.h"
#include "player/core/PlaylistText.h"
#include "player/core/TextDecoding.h"

namespace tunivox {

using namespace playlist;

namespace {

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
        // One line of any other sort rejects the whole text, so prose that merely quotes an
        // address isn't taken for a list.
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

// One tag at the start of a line is enough, matched in capitals only. Just the bytes given are
// searched, so a tag further on leaves the list an M3u.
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
    // "#EXTM3U" is 7 characters, so index 7 is the one after it; the size test must come first to
    // keep that index in range. "#EXTM3U8" is turned down.
    return trimmed.size() == 7 || trimmed[7].isSpace();
}

// The match is exact, so the caller must first cut off parameters and lower the case.
bool typeIs(const QByteArray& type, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (type == name)
            return true;
    return false;
}

} // namespace

PayloadKind sniffPayload(const QByteArray& contentType, const QByteArray& firstBytes) {
    // Without bytes even an audio type gives Unknown.
    if (firstBytes.isEmpty())
        return PayloadKind::Unknown;
    if (isBinaryMedia(firstBytes))
        return PayloadKind::Media;

    const QString text = playlistStart(decodeLenientText(firstBytes)).toString();
    if (text.startsWith(u'<')) {
        // This comes before the root element is read, so an asx or XSPF document that declares
        // entities is refused too.
        if (declaresEntities(text))
            return PayloadKind::Refused;
        const xml::Element root = xml::rootElement(text);
        if (root.lowerName == u"asx")
            return PayloadKind::Asx;
        // A root named playlist isn't enough: the namespace or a trackList element must confirm
        // it.
        if (root.lowerName == u"playlist" && (root.attribute(u"xmlns").contains(u"xspf.org") ||
                                              text.contains(u"<trackList", Qt::CaseInsensitive)))
            return PayloadKind::Xspf;
        // An XML document is never audio, whatever its type says.
        if (text.startsWith(u"<?xml", Qt::CaseInsensitive) ||
            text.startsWith(u"<!DOCTYPE", Qt::CaseInsensitive))
            return PayloadKind::Unknown;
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
    // The type lets in what the address test rejects: "music/a.mp3" is M3u under audio/x-mpegurl,
    // but Unknown under text/plain.
    if (typeIs(type, {"audio/x-mpegurl", "audio/mpegurl", "application/x-mpegurl",
                      "application/vnd.apple.mpegurl"})) {
        // A plain list of (possibly relative) paths.
        if (!text.startsWith(u'<') && hasTextShape(text) && hasNonCommentLine(text))
            return hasHlsTag(text) ? PayloadKind::Hls : PayloadKind::M3u;
        // Falling through would call an audio/x-mpegurl answer Media, by its "audio/" prefix.
        return PayloadKind::Unknown;
    }
    // The body matched no playlist format above, so these types must return before the prefix test
    // below makes the audio/ and video/ ones Media.
    if (typeIs(type,
               {"audio/x-scpls", "audio/scpls", "application/pls+xml", "application/xspf+xml",
                "audio/x-ms-wax", "video/x-ms-wax", "video/x-ms-wvx", "video/x-ms-asx", "audio/x-ms-asx"}))
        return PayloadKind::Unknown;
    if (type.startsWith("audio/") || type.startsWith("video/") || type == "application/ogg" ||
        type == "application/octet-stream")
        return PayloadKind::Media;
    return PayloadKind::Unknown;
}

} // namespace tunivox
