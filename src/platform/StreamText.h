// Text that comes from a stream (titles, names, any item attribute) is untrusted: it may be
// a megabyte long, or carry bidirectional controls that would reorder the program's own words
// around it. These two functions are the program's single rule for such text: one bounds it
// where it enters the program, the other fences it off wherever it is joined with the
// program's own text.
#pragma once

#include <QString>

namespace tunivox {

// Longest stream text kept, in UTF-16 code units: a few KB, far above any real title or
// address, far below what makes a label's text layout stall the window.
inline constexpr qsizetype MaxStreamTextLength = 4096;

// `text` cut to at most MaxStreamTextLength units (ending in "…" when cut), never between
// the two halves of a surrogate pair. Shorter text comes back unchanged.
QString boundedStreamText(const QString& text);

// `text` ready to be joined with the program's own words without reordering them. Text with
// no right-to-left letter and no bidirectional control comes back unchanged. Otherwise it is
// wrapped in a first-strong isolate (U+2068 ... U+2069); closers it lacks are added and stray
// closers that would end the isolate early are dropped, so no override or embedding it opens
// reaches past it.
QString isolatedStreamText(const QString& text);

} // namespace tunivox
