// Timing trace: see PlayerTrace.h. Times are anchored at the process's start (read once from
// /proc, 10 ms resolution) and advance on the monotonic clock.
#include "PlayerTrace.h"

#include <QByteArray>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>

namespace tunivox::trace {

namespace {

double nowMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Milliseconds between the process's start and the first call, on the boot-time clock that
// /proc's start time counts in.
double msSinceStartAtFirstCall() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // Field 22 (starttime) counts from the field after the command name's closing ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    const char* p = line.c_str() + close + 2;
    long long startTicks = 0;
    for (int field = 3; field <= 22 && *p; ++field) {
        if (field == 22)
            startTicks = std::atoll(p);
        while (*p && *p != ' ')
            ++p;
        while (*p == ' ')
            ++p;
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    if (startTicks <= 0 || ticks <= 0)
        return 0;
    return nowMs(CLOCK_BOOTTIME) - startTicks * 1000.0 / ticks;
}

struct Origin {
    double monotonicAtFirstCall = nowMs(CLOCK_MONOTONIC);
    double sinceStart = msSinceStartAtFirstCall();
};

const Origin& origin() {
    static const Origin o;
    return o;
}

} // namespace

bool enabled() {
    static const bool on = qEnvironmentVariableIsSet("TUNIVOX_TRACE");
    return on;
}

void event(const char* text) {
    if (!enabled())
        return;
    const Origin& o = origin();
    const double ms = o.sinceStart + (nowMs(CLOCK_MONOTONIC) - o.monotonicAtFirstCall);
    // One fprintf per line: stdio locks the stream, so lines from threads do not mix.
    std::fprintf(stderr, "TUNIVOX_TRACE %.1f %s\n", ms, text);
}

void event(const QString& text) {
    if (enabled())
        event(text.toUtf8().constData());
}

} // namespace tunivox::trace
