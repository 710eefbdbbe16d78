// Byte-order-mark aware text decoding with a Latin-1 fallback.
#include "player/core/TextDecoding.h"

#include <QStringDecoder>

namespace tunivox {

namespace {

QString decodeWith(QStringConverter::Encoding encoding, QByteArrayView bytes) {
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    return decoder.decode(bytes);
}

} // namespace

QString decodeLenientText(const QByteArray& bytes) {
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        return decodeWith(QStringConverter::Utf8, view.sliced(3));
    if (view.startsWith("\xFF\xFE"))
        return decodeWith(QStringConverter::Utf16LE, view.sliced(2));
    if (view.startsWith("\xFE\xFF"))
        return decodeWith(QStringConverter::Utf16BE, view.sliced(2));
    // UTF-16 without a mark: ASCII markup with a NUL beside every character.
    if (view.size() >= 4 && view[0] != 0 && view[1] == 0 && view[3] == 0)
        return decodeWith(QStringConverter::Utf16LE, view);
    // "<a" arrives as 00 3C 00 61 here and as 3C 00 61 00 in the test above. Both must come before
    // the UTF-8 attempt: NUL is valid UTF-8, so such bytes would pass it without an error.
    if (view.size() >= 4 && view[0] == 0 && view[1] != 0 && view[2] == 0)
        return decodeWith(QStringConverter::Utf16BE, view);

    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decode() converts only when its result is turned into a QString, so the QString type is
    // needed here for hasError() to know the outcome.
    QString text = utf8.decode(view);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(view);
}

} // namespace tunivox
