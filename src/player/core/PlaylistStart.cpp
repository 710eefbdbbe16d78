#include "player/core/PlaylistStart.h"

namespace tunivox {

namespace {

QStringView skipBlanks(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i].isSpace() || text[i] == QChar(0xFEFF)))
        ++i;
    return text.sliced(i);
}

bool startsWithTextHeader(QStringView text) {
    return text.startsWith(u"[playlist]", Qt::CaseInsensitive) ||
           text.startsWith(u"[Reference]", Qt::CaseInsensitive) || text.startsWith(u"#EXTM3U");
}

// A line a person or a server might leave before the header: short, printable text.
bool isJunkLine(QStringView line) {
    if (line.size() > kMaxLeadingJunk)
        return false;
    for (QChar c : line)
        if (c.unicode() < 0x20 && c != u'\t')
            return false;
    return true;
}

} // namespace

QStringView playlistStart(QStringView text) {
    const QStringView start = skipBlanks(text);
    if (startsWithTextHeader(start))
        return start;
    qsizetype lineEnd = 0;
    while (lineEnd < start.size() && start[lineEnd] != u'\n' && start[lineEnd] != u'\r')
        ++lineEnd;
    if (lineEnd == start.size() || !isJunkLine(start.first(lineEnd)))
        return start;
    // A first line of markup is the XML's own, unless a text header follows it.
    const QStringView next = skipBlanks(start.sliced(lineEnd));
    if (startsWithTextHeader(next) || (!start.startsWith(u'<') && next.startsWith(u'<')))
        return next;
    return start;
}

bool declaresEntities(QStringView text) {
    return text.contains(u"<!ENTITY", Qt::CaseInsensitive);
}

} // namespace tunivox
