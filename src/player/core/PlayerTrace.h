// Timing trace for the player: when TUNIVOX_TRACE is set, one line per event on stderr,
// "TUNIVOX_TRACE <ms since process start, monotonic> <event>", for benchmarks to parse.
#pragma once

#include <QString>

class QObject;

namespace tunivox::trace {

bool enabled();
// Safe from any thread; does nothing when tracing is off.
void event(const QString& text);
void event(const char* text);

// When TUNIVOX_TRACE names "heartbeat" (it wakes the thread 250 times a second, so plain
// tracing leaves it off), a heartbeat on the calling thread (the GUI thread), owned by `owner`: a
// 4 ms timer whose lateness shows how long the thread stayed away from its event loop.
// "gui-late <ms> cpu <ms>" for each tick at least 2 ms late, written at the tick (the stall
// ended just before), with the thread's CPU time over that gap, and "gui-ticks <n>" about once a second with
// the ticks since the last such line. Otherwise it does nothing.
void startHeartbeat(QObject* owner);

} // namespace tunivox::trace
