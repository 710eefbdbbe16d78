/*
 * Turns a decoder's tag list into item attributes in one pass, then tries to fill in a missing
 * artist from the title. Ordinary tags get their attribute name from a fixed table, and a name the
 * table lacks is dropped. Extended comments bypass the table, since each value carries its own
 * key. Both kinds write into the same attribute set, so the order of the tags matters where two of
 * them share a key.
 */
#include "player/core/StreamTags.h"

#include "player/core/IcyMetadata.h"

#include <utility>

namespace tunivox {

namespace {

// The comment key a tag was read from (the Vorbis comment names, which ID3 frames are
// also mapped to); empty for tags that a stream does not carry as comments.
QString attributeNameOf(const QString& tag) {
    // "date" and "datetime" share the key DATE. The match is exact and case-sensitive.
    static const std::pair<const char16_t*, const char*> kNames[] = {
        {u"title", "TITLE"},
        {u"artist", "Artist"},
        {u"album", "ALBUM"},
        {u"album-artist", "ALBUMARTIST"},
        {u"genre", "GENRE"},
        {u"date", "DATE"},
        {u"datetime", "DATE"},
        {u"comment", "COMMENT"},
        {u"description", "DESCRIPTION"},
        {u"track-number", "TRACKNUMBER"},
        {u"track-count", "TRACKTOTAL"},
        {u"album-disc-number", "DISCNUMBER"},
        {u"album-disc-count", "DISCTOTAL"},
        {u"composer", "COMPOSER"},
        {u"performer", "PERFORMER"},
        {u"copyright", "COPYRIGHT"},
        {u"license", "LICENSE"},
        {u"organization", "ORGANIZATION"},
        {u"contact", "CONTACT"},
        {u"isrc", "ISRC"},
        {u"geo-location-name", "LOCATION"},
        {u"version", "VERSION"},
        {u"encoder", "ENCODER"},
        {u"language-code", "LANGUAGE"},
        {u"publisher", "PUBLISHER"},
        {u"conductor", "CONDUCTOR"},
        {u"lyrics", "LYRICS"},
        {u"artist-sortname", "ARTISTSORT"},
        {u"album-sortname", "ALBUMSORT"},
        {u"title-sortname", "TITLESORT"},
        {u"beats-per-minute", "BPM"},
    };
    for (const auto& [name, attribute] : kNames)
        if (tag == QStringView(name))
            return QString::fromLatin1(attribute);
    return {};
}

} // namespace

MediaAttributes attributesFromTags(const std::vector<StreamTag>& tags) {
    MediaAttributes attributes;
    for (const StreamTag& tag : tags) {
        if (tag.name == u"extended-comment") {
            for (const QString& comment : tag.values) {
                // Only the first "=" separates, so a value may hold more of them. Without one, eq
                // is -1 and left() returns the whole text as key; the eq > 0 test below then
                // rejects the comment.
                const qsizetype eq = comment.indexOf(u'=');
                QString key = comment.left(eq);
                const qsizetype bracket = key.indexOf(u'['); // "KEY[lang]", "KEY [lang]"
                // Cut before trimming, so that "LYRICS [en]" ends as "LYRICS" without the space. A
                // key that starts with the bracket is not cut, as nothing would remain of it.
                if (bracket > 0)
                    key.truncate(bracket);
                key = key.trimmed();
                // An empty value is left out, like any other: it must not blank an earlier one.
                const QString value = comment.mid(eq + 1).trimmed();
                if (eq > 0 && !key.isEmpty() && !value.isEmpty())
                    attributes.set(key, value);
            }
            continue;
        }
        const QString name = attributeNameOf(tag.name);
        if (name.isEmpty())
            continue;
        // Empty values go before the join, so "A", "", "B" becomes "A; B" with no stray separator.
        QStringList values;
        for (const QString& text : tag.values)
            if (!text.isEmpty())
                values << text;
        if (!values.isEmpty())
            attributes.set(name, values.join(QStringLiteral("; ")));
    }
    // Done after the loop, so an artist tag counts even when it comes after the title.
    const QString title = attributes.value(QStringLiteral("TITLE"));
    if (!title.isEmpty() && !attributes.contains(QStringLiteral("Artist")))
        attributes.merge(artistAndTitleOf(title));
    return attributes;
}

} // namespace tunivox
