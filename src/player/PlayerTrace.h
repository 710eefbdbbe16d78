// Timing trace for the player: when TUNIVOX_TRACE is set, one line per event on stderr,
// "TUNIVOX_TRACE <ms since process start, monotonic> <event>", for benchmarks to parse.
#pragma once

#include <QString>

namespace tunivox::trace {

bool enabled();
// Safe from any thread; does nothing when tracing is off.
void event(const QString& text);
void event(const char* text);

} // namespace tunivox::trace
