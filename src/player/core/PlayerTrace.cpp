// Timing trace: see PlayerTrace.h. Times are anchored at the process's start (read once from
// /proc, 10 ms resolution) and advance on the monotonic clock.
#include "player/core/PlayerTrace.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimerEvent>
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

namespace {

class Heartbeat : public QObject {
public:
    static constexpr int kIntervalMs = 4;
    static constexpr qint64 kLateNs = 2'000'000;

    explicit Heartbeat(QObject* owner) : QObject(owner) {
        m_clock.start();
        m_timer = startTimer(kIntervalMs, Qt::PreciseTimer);
    }

protected:
    void timerEvent(QTimerEvent* e) override {
        if (e->timerId() != m_timer)
            return;
        const qint64 t = m_clock.nsecsElapsed();
        const double cpu = nowMs(CLOCK_THREAD_CPUTIME_ID);
        const qint64 late = t - m_lastTick - kIntervalMs * 1'000'000LL;
        char line[64];
        if (late >= kLateNs) {
            // The thread's own CPU time over the gap tells work from waiting for a core.
            std::snprintf(line, sizeof line, "gui-late %.1f cpu %.1f", late / 1e6, cpu - m_lastCpu);
            trace::event(line);
        }
        m_lastTick = t;
        m_lastCpu = nowMs(CLOCK_THREAD_CPUTIME_ID);
        ++m_ticks;
        if (t - m_lastReport >= 1'000'000'000LL) {
            std::snprintf(line, sizeof line, "gui-ticks %d", m_ticks);
            trace::event(line);
            m_ticks = 0;
            m_lastReport = t;
        }
    }

private:
    QElapsedTimer m_clock;
    int m_timer = 0;
    qint64 m_lastTick = 0;
    double m_lastCpu = nowMs(CLOCK_THREAD_CPUTIME_ID);
    qint64 m_lastReport = 0;
    int m_ticks = 0;
};

} // namespace

void startHeartbeat(QObject* owner) {
    if (enabled() && qgetenv("TUNIVOX_TRACE").contains("heartbeat"))
        new Heartbeat(owner);
}

} // namespace tunivox::trace
