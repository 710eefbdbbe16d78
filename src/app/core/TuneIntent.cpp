/*
 * Turns list events into at most one prepared row at a time. A pointer press goes to prepare() at
 * once, while a keyboard selection waits in m_resting until check() finds it rested long enough.
 * Moving to another row passes through dropStale(), which gives up the old preparation.
 */
#include "app/core/TuneIntent.h"

namespace tunivox {

namespace {
constexpr qint64 kMinuteMs = 60000;
}

TuneIntent::Decision TuneIntent::pressed(int row, qint64 nowMs) {
    m_resting = -1; // the pointer has taken over from the keyboard
    if (row < 0 || row == m_playing)
        return dropStale(row);
    if (row == m_prepared)
        return {};
    return prepare(row, nowMs);
}

TuneIntent::Decision TuneIntent::keyboardSelected(int row, qint64 nowMs) {
    m_resting = -1;
    if (row >= 0 && row != m_playing && row != m_prepared) {
        m_resting = row;
        m_restingSince = nowMs;
    }
    return dropStale(row);
}

void TuneIntent::restored() {
    m_resting = -1;
}

TuneIntent::Decision TuneIntent::check(qint64 nowMs) {
    // With restMs 150, a row selected at 1000 is left waiting at 1149 and prepared from 1150 on.
    if (m_resting < 0 || nowMs < m_restingSince + m_limits.restMs)
        return {};
    const int row = m_resting;
    m_resting = -1;
    return prepare(row, nowMs);
}

TuneIntent::Decision TuneIntent::tuned(int row) {
    m_resting = -1;
    m_playing = row;
    if (m_prepared == row) {
        m_prepared = -1; // handed to the tune
        return {};
    }
    return dropStale(row);
}

TuneIntent::Decision TuneIntent::prepare(int row, qint64 nowMs) {
    // A preparation begun exactly 60000 ms ago no longer counts.
    while (!m_recent.empty() && m_recent.front() <= nowMs - kMinuteMs)
        m_recent.pop_front();
    // At the limit the new row is refused, yet another row's preparation is still dropped.
    if (static_cast<int>(m_recent.size()) >= m_limits.perMinute)
        return dropStale(row);
    m_recent.push_back(nowMs);
    m_prepared = row;
    return {Action::Prepare, row};
}

TuneIntent::Decision TuneIntent::dropStale(int row) {
    if (m_prepared < 0 || m_prepared == row)
        return {};
    const int stale = m_prepared;
    m_prepared = -1;
    return {Action::Drop, stale};
}

} // namespace tunivox
