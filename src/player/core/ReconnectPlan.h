// When a tuned live stream that broke off is tried again, and when the player gives up.
//
// Once the stream has played, the player keeps trying for as long as the station stays
// tuned: the pauses between tries grow from a quarter of a second to half a minute, each a
// little shorter by chance so that listeners dropped together do not all come back in the
// same instant, and only after half an hour without steady play is the stream given up. A
// stream that has not played yet in this entry gets the few quick tries it always had.
// A play shorter than kSteadyPlayMs does not end the outage: a stream that plays a moment
// and drops each time is tried ever more slowly, not hammered.
//
// Pure: the clock and the chance are given, so the schedule can be tested in milliseconds.
#pragma once

#include <QtGlobal>
#include <functional>

namespace tunivox {

class ReconnectPlan {
public:
    static constexpr int kFirstDelayMs = 250;
    static constexpr int kLongestDelayMs = 30000;
    // A pause is up to this share shorter than its step of the schedule.
    static constexpr double kJitterShare = 0.2;
    // An outage of a stream that has played is given up after this long.
    static constexpr qint64 kGiveUpAfterMs = 30LL * 60 * 1000;
    // Tries for a stream that has not played yet in this entry.
    static constexpr int kTriesBeforeFirstPlay = 5;
    // A play must last this long to end the outage (the next drop starts a new one).
    static constexpr qint64 kSteadyPlayMs = 15000;
    // Fresh connections for a live stream whose decoder failed before it played, after
    // pauses of 1, 2, 4 and 8 s: a new listener starts at the server's next page, but Icecast
    // also sends it the last burst of the stream (64 KB: 8 s at 64 kbit/s, 16 s at 32), and
    // while that burst still holds the stream's first pages the decoder chokes again.
    static constexpr int kDecoderRetries = 4;
    static constexpr int kFirstDecoderDelayMs = 1000;

    using Clock = std::function<qint64()>;  // milliseconds, never going back
    using Chance = std::function<double()>; // uniform in [0, 1)

    // Without a clock, a monotonic one; without a chance, the process's random generator.
    explicit ReconnectPlan(Clock clock = {}, Chance chance = {});

    // The pause before try `attempt` (from 1), `chance` in [0, 1) taking up to kJitterShare off.
    static int delayMs(int attempt, double chance);

    // A new entry: nothing has played in it, no outage, no decoder retries used.
    void reset();
    // The stream began to sound.
    void played();
    // The stream broke off, or a try failed: the pause before the next try, or -1 when the
    // stream is given up.
    int nextDelayMs();
    // The stream's decoder failed before it played: the pause before a fresh connection, or
    // -1 when it has had its fresh connections (or has played: then it is a drop).
    int nextDecoderDelayMs();

    bool hasPlayed() const { return m_played; }
    int tries() const { return m_tries; }

private:
    Clock m_clock;
    Chance m_chance;
    bool m_played = false;   // in this entry
    bool m_sounding = false; // since played(), until the next drop
    qint64 m_playingSince = 0;
    qint64 m_outageSince = 0;
    int m_tries = 0; // in this outage
    int m_decoderRetries = 0;
};

} // namespace tunivox
