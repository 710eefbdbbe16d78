// The schedule of tries: see ReconnectPlan.h.
#include "player/core/ReconnectPlan.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <algorithm>
#include <memory>

namespace tunivox {

ReconnectPlan::ReconnectPlan(Clock clock, Chance chance)
    : m_clock(std::move(clock)), m_chance(std::move(chance)) {
    // The lambda shares ownership of the timer, so the timer lives as long as the clock does and
    // copies of the clock count from the same start.
    if (!m_clock) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
    if (!m_chance)
        m_chance = [] { return QRandomGenerator::global()->generateDouble(); };
}

// Attempt 3 gives 250 << 2 = 1000 ms, and a chance of 0.5 takes off 10 %, leaving 900. Attempt 8
// would be 32000 and is cut to 30000 before the share is taken off.
int ReconnectPlan::delayMs(int attempt, double chance) {
    // Doubling from the first pause; the shift stops well before the cap could overflow.
    const qint64 step =
        std::min<qint64>(qint64(kFirstDelayMs) << std::clamp(attempt - 1, 0, 20), kLongestDelayMs);
    const double share = kJitterShare * std::clamp(chance, 0.0, 1.0);
    return static_cast<int>(step - static_cast<qint64>(step * share));
}

void ReconnectPlan::reset() {
    m_played = false;
    m_sounding = false;
    m_tries = 0;
    m_decoderRetries = 0;
}

void ReconnectPlan::played() {
    m_played = true;
    m_sounding = true;
    m_playingSince = m_clock();
}

int ReconnectPlan::nextDelayMs() {
    const qint64 now = m_clock();
    if (m_sounding) {
        m_sounding = false;
        // After a shorter play the tries and the start of the outage stay as they were, so the
        // pauses keep growing and the give-up time keeps running.
        if (m_tries == 0 || now - m_playingSince >= kSteadyPlayMs) {
            m_tries = 0;
            m_outageSince = now;
        }
    } else if (m_tries == 0) {
        m_outageSince = now;
    }
    // Before the first play five calls return a pause (250 to 4000 ms, less the chance) and the
    // sixth returns -1.
    const bool givenUp = m_played ? now - m_outageSince >= kGiveUpAfterMs : m_tries >= kTriesBeforeFirstPlay;
    if (givenUp) {
        // With the count at zero, a later call starts a new outage from its own time.
        m_tries = 0;
        return -1;
    }
    ++m_tries;
    return delayMs(m_tries, m_chance());
}

int ReconnectPlan::nextDecoderDelayMs() {
    if (m_played || m_decoderRetries >= kDecoderRetries)
        return -1;
    return kFirstDecoderDelayMs << m_decoderRetries++;
}

} // namespace tunivox
