// The now-playing label as a screen reader speaks it when a new title comes: one line, each
// of the label's "Name: value" lines that has a value, joined with commas.
#pragma once

#include <QString>

namespace tunivox {

QString spokenNowPlaying(const QString& labelText);

} // namespace tunivox
