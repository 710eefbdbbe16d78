// A forgiving reader for the XML playlists found in the wild (ASX, XSPF): raw '&' in
// attributes, blanks around '=' and inside close tags, unquoted values, mismatched letter
// case, unclosed or stray close tags and truncated documents are all read as meant.
// It never recurses, so a deeply nested document cannot exhaust the stack.
#pragma once

#include <QString>
#include <QStringView>
#include <utility>
#include <vector>

namespace tunivox::xml {

struct Element {
    QString name;      // as spelled in the document
    QString lowerName; // for matching: ASX ignores letter case and we read XSPF the same way
    std::vector<std::pair<QString, QString>> attributes;

    // Value of an attribute, its name matched without regard to letter case; empty when absent.
    QString attribute(QStringView attributeName) const;
    bool hasAttribute(QStringView attributeName) const;
};

// Receives the document's structure. Every start() is matched by one end(), also for
// self-closing elements and for elements left open at the end of the document.
class Handler {
public:
    virtual ~Handler() = default;
    virtual void start(const Element& element, int depth) = 0;
    virtual void end(const Element& element, int depth) = 0;
    virtual void text(const QString& text) = 0; // entities decoded; CDATA as is
};

// Reads `document` and reports it to `handler`. Comments, processing instructions and
// DOCTYPE declarations are skipped.
void read(QStringView document, Handler& handler);

// The name of the document's root element in lower case (after any XML declaration,
// comments and DOCTYPE), and that element; an empty name when the text before the first
// element is not blank or there is no element.
Element rootElement(QStringView document);

// Decodes the five named entities and numeric character references; anything else,
// such as a raw '&' in an address, is kept as it stands.
QString decodeEntities(QStringView raw);

} // namespace tunivox::xml
