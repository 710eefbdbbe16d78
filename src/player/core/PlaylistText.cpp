// Text helpers shared by the playlist readers and the payload sniffer.
#include "player/core/PlaylistText.h"

#include <QRegularExpression>

namespace tunivox::playlist {

// Splits playlist text into lines, resolves the addresses found in it, and reads the numbered
// key=value lines of formats that open with a section header. readNumberedKeys() ties several
// helpers together: it skips leading blanks, checks the header, and only then splits the rest into
// lines.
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

bool hasScheme(QStringView address) {
    qsizetype i = 0;
    if (address.isEmpty() || !(address[0].isLetter() && address[0].unicode() < 128))
        return false;
    while (i < address.size()) {
        const QChar c = address[i];
        // A single letter before the colon is no scheme: "C:/a.mp3" has its colon at index 1 and
        // fails, "mms:" has it at 3 and passes.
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

double secondsFrom(QStringView text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // Zero, negative and unreadable values all become -1, the mark for an unknown duration.
    return ok && value > 0 ? value : -1;
}

bool hasTextShape(const QString& text) {
    int controls = 0;
    for (QChar c : text) {
        if (c.unicode() == 0)
            return false;
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\r' && c != u'\n' && c != u'\f')
            ++controls;
    }
    // Allows one control character in twenty: 100 characters pass with 5 and fail with 6. Empty
    // text passes.
    return controls * 20 <= text.size();
}

bool startsWithSection(const QString& trimmed, QStringView section) {
    return trimmed.startsWith(section, Qt::CaseInsensitive);
}

std::optional<NumberedKeys> readNumberedKeys(const QString& text, QStringView section) {
    const QString trimmed = trimmedStart(text);
    if (!startsWithSection(trimmed, section))
        return std::nullopt;
    // Nine digits at most keep the number within an int, so toInt() below cannot overflow.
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

} // namespace tunivox::playlist
