// Text helpers shared by the playlist readers and the payload sniffer.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <map>
#include <optional>

namespace tunivox::playlist {

QStringList splitLines(const QString& text);
// Without leading white space and byte-order marks.
QString trimmedStart(const QString& text);
// "scheme:" of at least two characters (so a Windows drive letter is a path).
bool hasScheme(QStringView address);
// Absolute addresses are kept exactly as given; relative ones are resolved against the
// playlist's own address. Empty when there is nothing to keep.
QString resolveAddress(const QString& given, const QUrl& base);
// PLS and #EXTINF lengths: a positive number of seconds; anything else (-1 live, 0,
// text) is unknown.
double secondsFrom(QStringView text);
// NUL and most other control characters never appear in a text playlist.
bool hasTextShape(const QString& text);
bool startsWithSection(const QString& trimmed, QStringView section);

// Key=value lines under a [section] header; numbered keys ("File3", "Ref1") gathered by
// number. Gaps in the numbering are skipped, and NumberOfEntries is not trusted.
struct NumberedKeys {
    std::map<int, std::map<QString, QString>> byNumber; // number -> lower-case key -> value
};
std::optional<NumberedKeys> readNumberedKeys(const QString& text, QStringView section);

} // namespace tunivox::playlist
