/*
 * Estimates a live stream's byte rate after its opening burst, and from it how much more sound has
 * come than time has passed.
 */
#include "player/core/HandOverPacing.h"

namespace tunivox {

void HandOverPacing::received(qint64 nowMs, qint64 bytes) {
    if (m_firstAt < 0)
        m_firstAt = nowMs;
    // The measure starts late because the burst would inflate the rate.
    if (m_rateFromAt < 0 && nowMs - m_firstAt >= kRateFromMs) {
        m_rateFromAt = nowMs;
        m_rateFromBytes = m_received;
    }
    m_received += bytes;
}

std::optional<double> HandOverPacing::bytesPerMs(qint64 nowMs) const {
    if (m_rateFromAt < 0 || nowMs - m_rateFromAt < kRateOverMs)
        return std::nullopt;
    const double rate = double(m_received - m_rateFromBytes) / double(nowMs - m_rateFromAt);
    if (rate <= 0)
        return std::nullopt;
    return rate;
}

bool HandOverPacing::wellAhead(qint64 nowMs) const {
    const std::optional<double> rate = bytesPerMs(nowMs);
    if (!rate)
        return false;
    // At 16 bytes per ms, 192000 bytes after 2000 ms are 12000 ms of sound, a lead of 10000.
    const double leadMs = double(m_received) / *rate - double(nowMs - m_firstAt);
    return leadMs >= kMinLeadMs;
}

} // namespace tunivox
