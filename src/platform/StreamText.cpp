#include "platform/StreamText.h"

#include <QList>

namespace tunivox {

namespace {

constexpr char16_t FirstStrongIsolate = 0x2068;
constexpr char16_t PopDirectionalIsolate = 0x2069;
constexpr char16_t PopDirectionalFormatting = 0x202C;
constexpr char16_t Ellipsis = 0x2026;

// What an opening bidirectional control left open, innermost last.
enum class Opened { Embedding, Isolate };

bool opensEmbedding(QChar::Direction d) {
    return d == QChar::DirLRE || d == QChar::DirRLE || d == QChar::DirLRO || d == QChar::DirRLO;
}

bool opensIsolate(QChar::Direction d) {
    return d == QChar::DirLRI || d == QChar::DirRLI || d == QChar::DirFSI;
}

bool needsIsolating(QChar::Direction d) {
    return d == QChar::DirR || d == QChar::DirAL || d == QChar::DirPDF || d == QChar::DirPDI ||
           opensEmbedding(d) || opensIsolate(d);
}

} // namespace

QString boundedStreamText(const QString& text) {
    if (text.size() <= MaxStreamTextLength)
        return text;
    qsizetype keep = MaxStreamTextLength - 1; // room for the ellipsis
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + QChar(Ellipsis);
}

QString isolatedStreamText(const QString& text) {
    // Code points, so that right-to-left letters beyond the first plane count too.
    const QList<uint> points = text.toUcs4();
    bool needed = false;
    for (uint point : points)
        if (needsIsolating(QChar::direction(point))) {
            needed = true;
            break;
        }
    if (!needed)
        return text;

    QString isolated;
    isolated.reserve(text.size() + 8);
    isolated.append(QChar(FirstStrongIsolate));
    QList<Opened> open;
    for (uint point : points) {
        const QChar::Direction d = QChar::direction(point);
        if (d == QChar::DirB) {
            open.clear(); // a paragraph's end closes everything opened in it
        } else if (opensEmbedding(d)) {
            open.append(Opened::Embedding);
        } else if (opensIsolate(d)) {
            open.append(Opened::Isolate);
        } else if (d == QChar::DirPDF) {
            if (open.isEmpty() || open.last() != Opened::Embedding)
                continue; // closes nothing of the text's own
            open.removeLast();
        } else if (d == QChar::DirPDI) {
            if (!open.contains(Opened::Isolate))
                continue; // would end the fence early
            // It closes its isolate and every embedding opened inside it.
            while (open.takeLast() != Opened::Isolate) {
            }
        }
        isolated.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&point), 1));
    }
    while (!open.isEmpty())
        isolated.append(
            QChar(open.takeLast() == Opened::Isolate ? PopDirectionalIsolate : PopDirectionalFormatting));
    isolated.append(QChar(PopDirectionalIsolate));
    return isolated;
}

} // namespace tunivox
