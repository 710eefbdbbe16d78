#include "ui/core/SpokenText.h"

#include <QRegularExpression>
#include <QStringList>

namespace tunivox {

QString spokenNowPlaying(const QString& labelText) {
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    // A line with nothing after its "Name:" (an item without an album) is not read out; the
    // invisible isolates around stream text do not count as something.
    static const QRegularExpression emptyValue(QStringLiteral("^[^:]*:[\\s\\x{2066}-\\x{2069}]*$"));
    QStringList spoken;
    for (const QString& line : labelText.split(lineBreak, Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !emptyValue.match(trimmed).hasMatch())
            spoken << trimmed;
    }
    return spoken.join(QStringLiteral(", "));
}

} // namespace tunivox
