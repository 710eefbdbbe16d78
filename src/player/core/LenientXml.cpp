// Forgiving XML reader for playlists; see LenientXml.h.
#include "player/core/LenientXml.h"

#include <algorithm>
#include <optional>

namespace tunivox::xml {

namespace {

// An unmatched close tag is looked for among this many innermost open elements only, so
// that a flood of stray close tags under deep nesting stays linear.
constexpr int kCloseTagSearchDepth = 64;

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
}

bool isNameStart(QChar c) {
    return c.isLetter() || c == u'_' || c == u':';
}

bool isNameEnd(QChar c) {
    return isBlank(c) || c == u'/' || c == u'>' || c == u'=' || c == u'<';
}

// One piece of markup handed from Tokenizer to its callers. Start fills element and selfClosing,
// EndTag only the element's two names, Text only text. A fresh Token is Done, which is what
// running out of input returns.
struct Token {
    enum Kind { Start, EndTag, Text, Done } kind = Done;
    Element element;
    bool selfClosing = false;
    QString text;
};

// Cuts the document into tokens in one forward pass. m_pos is the only state: it marks the first
// character not yet consumed, and the helpers keep it at or below the document's size. The text is
// viewed, not copied, so it must outlive the tokenizer.
class Tokenizer {
public:
    explicit Tokenizer(QStringView document) : m_doc(document) {}

    // Skipped markup loops round here instead of producing a token, so text on either side of a
    // comment arrives as two Text tokens. Once the input is used up, every further call returns
    // Done.
    Token next() {
        Token token;
        while (m_pos < m_doc.size()) {
            if (m_doc[m_pos] != u'<')
                return readText();
            QStringView rest = m_doc.sliced(m_pos);
            if (rest.startsWith(u"<!--")) {
                // The search starts after the four opening characters, so the dashes of "<!-->"
                // cannot serve as their own closing marker.
                skipPast(u"-->", 4);
                continue;
            }
            if (rest.startsWith(u"<![CDATA[")) {
                const qsizetype start = m_pos + 9;
                qsizetype stop = m_doc.indexOf(u"]]>", start);
                // An unclosed CDATA section runs to the end of the document. The later min() keeps
                // m_pos in range, as stop + 3 would then overshoot.
                if (stop < 0)
                    stop = m_doc.size();
                token.kind = Token::Text;
                token.text = m_doc.sliced(start, stop - start).toString();
                m_pos = std::min(stop + 3, m_doc.size());
                return token;
            }
            if (rest.startsWith(u"<?")) {
                skipPast(u"?>", 2);
                continue;
            }
            // Must come after the comment and CDATA checks, since both also begin with "<!" and
            // may contain a '>' before their real end.
            if (rest.startsWith(u"<!")) {
                skipPast(u">", 2);
                continue;
            }
            if (rest.size() > 1 && rest[1] == u'/')
                return readEndTag();
            if (rest.size() > 1 && isNameStart(rest[1]))
                return readStartTag();
            // A '<' that opens no tag is plain text.
            return readText(true);
        }
        return token;
    }

private:
    // Moves past the next marker, looking from `from` characters after m_pos. Without a marker the
    // rest of the document is skipped.
    void skipPast(QStringView marker, qsizetype from) {
        const qsizetype found = m_doc.indexOf(marker, m_pos + from);
        m_pos = found < 0 ? m_doc.size() : found + marker.size();
    }

    void skipBlanks() {
        while (m_pos < m_doc.size() && isBlank(m_doc[m_pos]))
            ++m_pos;
    }

    QString readName() {
        const qsizetype start = m_pos;
        while (m_pos < m_doc.size() && !isNameEnd(m_doc[m_pos]))
            ++m_pos;
        return m_doc.sliced(start, m_pos - start).toString();
    }

    // Reads up to the next '<'. With includeLeadingAngle the current '<' is stepped over first;
    // otherwise the search would find that same character, consume nothing and next() would never
    // advance. So "a < b" gives two Text tokens, "a " and "< b".
    Token readText(bool includeLeadingAngle = false) {
        const qsizetype start = m_pos;
        if (includeLeadingAngle)
            ++m_pos;
        const qsizetype stop = m_doc.indexOf(u'<', m_pos);
        m_pos = stop < 0 ? m_doc.size() : stop;
        Token token;
        token.kind = Token::Text;
        token.text = decodeEntities(m_doc.sliced(start, m_pos - start));
        return token;
    }

    // Anything between the name and the '>' is dropped, and a tag without '>' swallows the rest of
    // the document.
    Token readEndTag() {
        m_pos += 2;
        skipBlanks(); // "</ location>" is seen in the wild
        Token token;
        token.kind = Token::EndTag;
        token.element.name = readName();
        token.element.lowerName = token.element.name.toLower();
        const qsizetype close = m_doc.indexOf(u'>', m_pos);
        m_pos = close < 0 ? m_doc.size() : close + 1;
        return token;
    }

    // Each round of the loop either returns or consumes at least one character, which guarantees
    // that it ends on malformed input. If the document stops inside the tag, what was gathered so
    // far is still returned as a Start token.
    Token readStartTag() {
        ++m_pos;
        Token token;
        token.kind = Token::Start;
        token.element.name = readName();
        token.element.lowerName = token.element.name.toLower();
        while (m_pos < m_doc.size()) {
            skipBlanks();
            if (m_pos >= m_doc.size())
                break;
            const QChar c = m_doc[m_pos];
            if (c == u'>') {
                ++m_pos;
                return token;
            }
            if (c == u'/') {
                ++m_pos;
                if (m_pos < m_doc.size() && m_doc[m_pos] == u'>') {
                    ++m_pos;
                    token.selfClosing = true;
                    return token;
                }
                // A slash not followed by '>' is treated as a mere separator.
                continue;
            }
            if (c == u'<')
                return token; // an unterminated tag: the next one starts here
            if (c == u'=') {
                ++m_pos; // a value without a name
                skipBlanks();
                readValue();
                continue;
            }
            QString attributeName = readName();
            skipBlanks();
            QString value;
            if (m_pos < m_doc.size() && m_doc[m_pos] == u'=') {
                ++m_pos;
                skipBlanks();
                value = readValue();
            }
            // An attribute without '=' is stored with an empty value. Repeated names are all kept,
            // and Element::attribute() answers with the first.
            token.element.attributes.emplace_back(std::move(attributeName), std::move(value));
        }
        return token;
    }

    QString readValue() {
        if (m_pos >= m_doc.size())
            return {};
        const QChar quote = m_doc[m_pos];
        if (quote == u'"' || quote == u'\'') {
            const qsizetype start = m_pos + 1;
            qsizetype stop = m_doc.indexOf(quote, start);
            if (stop < 0)
                stop = m_doc.size();
            // A missing closing quote makes the value run to the end of the document, so the
            // position is clamped here as well.
            m_pos = std::min(stop + 1, m_doc.size());
            return decodeEntities(m_doc.sliced(start, stop - start));
        }
        const qsizetype start = m_pos;
        while (m_pos < m_doc.size() && !isBlank(m_doc[m_pos]) && m_doc[m_pos] != u'>')
            ++m_pos;
        // "value/>": the slash closes the tag, it is not part of the value.
        qsizetype stop = m_pos;
        // For "href=a.mp3/>" the scan stops at '>'. Stepping both positions back gives the value
        // "a.mp3" and leaves "/>" for readStartTag() to recognise as self-closing. In "href=dir/
        // >" a blank ends the value, so its slash stays.
        if (stop > start && m_pos < m_doc.size() && m_doc[stop - 1] == u'/' && m_doc[m_pos] == u'>')
            --stop, --m_pos;
        return decodeEntities(m_doc.sliced(start, stop - start));
    }

    QStringView m_doc;
    qsizetype m_pos = 0;
};

// Turns the part after "&#" into a code point: "x41" and "65" both give 'A'. Zero, surrogate
// halves, values above 0x10FFFF and text that is not a number give nothing, and decodeEntities()
// then leaves the reference as written.
std::optional<char32_t> numericReference(QStringView digits) {
    bool ok = false;
    uint value = 0;
    if (digits.startsWith(u'x') || digits.startsWith(u'X'))
        value = digits.sliced(1).toUInt(&ok, 16);
    else
        value = digits.toUInt(&ok, 10);
    if (!ok || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return static_cast<char32_t>(value);
}

} // namespace

QString Element::attribute(QStringView attributeName) const {
    for (const auto& [name, value] : attributes)
        if (name.compare(attributeName, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool Element::hasAttribute(QStringView attributeName) const {
    return std::any_of(attributes.begin(), attributes.end(), [&](const auto& attribute) {
        return attribute.first.compare(attributeName, Qt::CaseInsensitive) == 0;
    });
}

// Works in a single pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<".
QString decodeEntities(QStringView raw) {
    if (!raw.contains(u'&'))
        return raw.toString();
    QString out;
    out.reserve(raw.size());
    qsizetype i = 0;
    while (i < raw.size()) {
        const QChar c = raw[i];
        if (c != u'&') {
            out.append(c);
            ++i;
            continue;
        }
        // Entity names are short; a ';' far away belongs to something else.
        const qsizetype semicolon = raw.indexOf(u';', i + 1);
        if (semicolon < 0 || semicolon - i > 12) {
            out.append(c);
            ++i;
            continue;
        }
        const QStringView name = raw.sliced(i + 1, semicolon - i - 1);
        QString replacement;
        if (name == u"amp")
            replacement = QStringLiteral("&");
        else if (name == u"lt")
            replacement = QStringLiteral("<");
        else if (name == u"gt")
            replacement = QStringLiteral(">");
        else if (name == u"quot")
            replacement = QStringLiteral("\"");
        else if (name == u"apos")
            replacement = QStringLiteral("'");
        else if (name.startsWith(u'#')) {
            // A code point above 0xFFFF becomes two QChars here, which is why the replacement is a
            // string.
            if (auto code = numericReference(name.sliced(1)))
                replacement = QString::fromUcs4(&*code, 1);
        }
        // An empty replacement means the name was not recognised. Only the '&' is copied and
        // scanning resumes right after it, so a real entity before the same ';' is still found:
        // "&b&amp;" becomes "&b&".
        if (replacement.isEmpty()) {
            out.append(c);
            ++i;
            continue;
        }
        out.append(replacement);
        i = semicolon + 1;
    }
    return out;
}

// `open` holds the elements started but not yet ended, outermost first, and takes the place of
// recursion.
void read(QStringView document, Handler& handler) {
    Tokenizer tokenizer(document);
    std::vector<Element> open;
    auto closeDownTo = [&](size_t size) {
        while (open.size() > size) {
            // The element is taken off the stack before end() is called, so the depth reported
            // equals the one its start() received.
            const Element element = std::move(open.back());
            open.pop_back();
            handler.end(element, static_cast<int>(open.size()));
        }
    };
    for (;;) {
        Token token = tokenizer.next();
        switch (token.kind) {
        case Token::Done:
            closeDownTo(0);
            return;
        case Token::Text:
            handler.text(token.text);
            break;
        case Token::Start: {
            const int depth = static_cast<int>(open.size());
            // start() has to run before the element is moved onto the stack below.
            handler.start(token.element, depth);
            if (token.selfClosing)
                handler.end(token.element, depth);
            else
                open.push_back(std::move(token.element));
            break;
        }
        case Token::EndTag: {
            // Close the innermost open element of that name, and any left open inside it;
            // a close tag that matches nothing open is ignored.
            const size_t limit = std::min<size_t>(open.size(), kCloseTagSearchDepth);
            // Counts from 1 at the innermost element, so an empty stack gives no rounds. For
            // "<a><b></a>" the match is at back = 2, and closeDownTo(0) ends b, then a.
            for (size_t back = 1; back <= limit; ++back) {
                if (open[open.size() - back].lowerName == token.element.lowerName) {
                    closeDownTo(open.size() - back);
                    break;
                }
            }
            break;
        }
        }
    }
}

// Stops at the first start tag, so the remainder of the document is never tokenized. Blank text
// before it is passed over, while a close tag or the end of input gives an empty Element.
Element rootElement(QStringView document) {
    Tokenizer tokenizer(document);
    for (;;) {
        Token token = tokenizer.next();
        switch (token.kind) {
        case Token::Start:
            return token.element;
        case Token::Text:
            if (!token.text.trimmed().isEmpty())
                return {};
            break;
        default:
            return {};
        }
    }
}

} // namespace tunivox::xml
