// A stream's tags as item attributes: plain values in, attributes out, so that the rule is
// tested without a decoder.
#pragma once

#include "player/core/MediaAttributes.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace tunivox {

// One tag as the decoder reports it: its name ("title", "album-artist", "extended-comment",
// ...) and each of its values as text (empty for pictures and for values without a text
// form).
struct StreamTag {
    QString name;
    QStringList values;
};

// TITLE, Artist and ALBUM under those names; every other tag that a stream carries as a
// comment under its comment key (several values joined by "; "); each "KEY=value" extended
// comment under KEY, a "[lang]" suffix dropped. Tags that are not comments, such as the
// codec's name, and empty values are left out. A TITLE without an artist is split as a
// StreamTitle is ("Artist - Title", as a source client writes a live Ogg stream's title).
MediaAttributes attributesFromTags(const std::vector<StreamTag>& tags);

} // namespace tunivox
