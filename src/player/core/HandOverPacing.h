// When the reader hands a live stream's bytes on. Once audio flows and the player is well
// ahead of the sound (the server sent a burst of recent audio on connecting, as Icecast
// does), what came is handed on every kPaceMs: a stream then costs a few hand-overs a
// second instead of one per TCP segment. A stream without that head start is handed on as
// it comes, since any wait would be heard. A pure rule: the caller passes its clock in.
#pragma once

#include <QtGlobal>
#include <optional>

namespace tunivox {

class HandOverPacing {
public:
    static constexpr int kPaceMs = 200;
    static constexpr qint64 kRateFromMs = 1000; // the stream's rate is measured from here on (after a burst)
    static constexpr qint64 kRateOverMs = 1000; // ... over at least this long
    static constexpr qint64 kMinLeadMs = 3 * kPaceMs;

    // `bytes` body bytes came at `nowMs`.
    void received(qint64 nowMs, qint64 bytes);
    // Whether the bytes so far are more than kMinLeadMs ahead of real time at `nowMs`, at
    // the rate the stream has been coming since kRateFromMs: if so, the sound does not hear
    // a pause of kPaceMs.
    bool wellAhead(qint64 nowMs) const;
    // The stream's rate in bytes per millisecond, once measured over kRateOverMs.
    std::optional<double> bytesPerMs(qint64 nowMs) const;

private:
    qint64 m_firstAt = -1; // when the first bytes came
    qint64 m_received = 0;
    qint64 m_rateFromAt = -1; // where the rate measure starts: time and bytes by then
    qint64 m_rateFromBytes = 0;
};

} // namespace tunivox
