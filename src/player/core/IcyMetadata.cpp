// ICY metadata: block parsing, StreamTitle splitting and the stream de-interleaver.
#include "player/core/IcyMetadata.h"

#include <QStringDecoder>
#include <algorithm>

namespace tunivox {

namespace {

// "Key='" at `at`: where a value's closing "';" really ends it, since values themselves
// may hold "'" and ";" ("Guns N' Roses - Don't Cry").
bool keyStartsAt(const QString& text, qsizetype at) {
    // Blanks may come before the key. Its name needs at least one character, from ASCII letters,
    // digits and underscore, directly followed by "='".
    qsizetype i = at;
    while (i < text.size() && text[i].isSpace())
        ++i;
    const qsizetype nameStart = i;
    while (i < text.size() && text[i].unicode() < 128 && (text[i].isLetterOrNumber() || text[i] == u'_'))
        ++i;
    return i > nameStart && i + 1 < text.size() && text[i] == u'=' && text[i + 1] == u'\'';
}

// Also true at the very end of the text, so a last "';" closes its value.
bool onlyBlanksFrom(const QString& text, qsizetype at) {
    for (qsizetype i = at; i < text.size(); ++i)
        if (!text[i].isSpace())
            return false;
    return true;
}

} // namespace

QString decodeIcyText(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The decoding runs on conversion to QString, so it has to come before hasError().
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    // One invalid byte sends the whole text to Latin-1, which has a character for every byte: a
    // lone 0xE9 becomes "é".
    return QString::fromLatin1(bytes);
}

MediaAttributes parseIcyMetadata(const QByteArray& block) {
    MediaAttributes attributes;
    // Blocks are padded with zero bytes, so the text ends at the first one.
    const qsizetype nul = block.indexOf('\0');
    const QString text = decodeIcyText(nul < 0 ? block : block.left(nul));

    qsizetype pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos].isSpace() || text[pos] == u';'))
            ++pos;
        const qsizetype eq = text.indexOf(u'=', pos);
        // Without another "=" there is no further key, and the rest is dropped.
        if (eq < 0)
            break;
        const QString key = text.mid(pos, eq - pos).trimmed();
        qsizetype valueStart = eq + 1;
        qsizetype valueEnd = -1;
        qsizetype next = -1;
        if (valueStart < text.size() && text[valueStart] == u'\'') {
            ++valueStart;
            // The value ends at the "';" followed by another key or by the end.
            for (qsizetype close = text.indexOf(u"';", valueStart); close >= 0;
                 close = text.indexOf(u"';", close + 1)) {
                // In "StreamTitle='A';B';StreamUrl='';" the first "';" is followed by "B'", which
                // is no key, so the title runs on to "A';B".
                if (onlyBlanksFrom(text, close + 2) || keyStartsAt(text, close + 2)) {
                    valueEnd = close;
                    next = close + 2;
                    break;
                }
            }
            if (valueEnd < 0) {
                // No terminating "';": a final "'" or the block's end closes it.
                const QString rest = text.mid(valueStart);
                // "Key='abc'" and "Key='abc" both give "abc".
                const qsizetype trailing = rest.trimmed().endsWith(u'\'') ? text.lastIndexOf(u'\'') : -1;
                valueEnd = trailing >= valueStart ? trailing : text.size();
                next = text.size();
            }
        } else {
            const qsizetype semicolon = text.indexOf(u';', valueStart);
            valueEnd = semicolon < 0 ? text.size() : semicolon;
            next = valueEnd;
        }
        if (!key.isEmpty())
            attributes.set(key, text.mid(valueStart, valueEnd - valueStart));
        // next lies beyond the "=" just found, so each pass moves on and the loop ends.
        pos = next;
    }
    return attributes;
}

// Splits at the first " - " only: "A - B - C" gives artist "A" and title "B - C". Without a
// separator no Artist is set.
MediaAttributes artistAndTitleOf(const QString& title) {
    MediaAttributes attributes;
    const qsizetype separator = title.indexOf(u" - ");
    if (separator >= 0) {
        attributes.set(QStringLiteral("Artist"), title.left(separator).trimmed());
        attributes.set(QStringLiteral("TITLE"), title.mid(separator + 3).trimmed());
    } else {
        attributes.set(QStringLiteral("TITLE"), title.trimmed());
    }
    return attributes;
}

MediaAttributes attributesFromStreamTitle(const QString& streamTitle) {
    MediaAttributes attributes = artistAndTitleOf(streamTitle);
    // The title as it came is kept beside its trimmed parts.
    attributes.set(QStringLiteral("StreamTitle"), streamTitle);
    return attributes;
}

// A full interval of audio comes before the first block, so the count starts at metaInterval.
IcyDeinterleaver::IcyDeinterleaver(int metaInterval) : m_interval(metaInterval), m_remaining(metaInterval) {}

// Goes back to the start of a stream with the same interval; a block read in part is dropped.
void IcyDeinterleaver::reset() {
    m_state = State::Audio;
    m_remaining = m_interval;
    m_block.clear();
}

IcyDeinterleaver::Output IcyDeinterleaver::feed(QByteArrayView bytes) {
    Output out;
    // The audio cannot be longer than the piece it comes from, so one allocation is enough.
    out.audio.reserve(bytes.size());
    split(
        bytes,
        [&](qsizetype from, qsizetype length) {
            out.audio.append(bytes.sliced(from, length));
            return true;
        },
        [&](QByteArray block) {
            out.metadata.push_back(std::move(block));
            return true;
        });
    return out;
}

} // namespace tunivox
