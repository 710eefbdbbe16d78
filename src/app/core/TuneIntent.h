// When to get a station ready before the user has finished asking for it. A user points at
// a row before tuning it: the first press of a double-click comes about 150 ms before the
// second, and a row reached with the arrow keys rests a moment before Enter. That time is
// enough to resolve the relay's host, fetch the station's playlist and open a connection,
// so that the tune itself only sends the stream request.
//
// Pure: the list's events and the time go in, what to prepare or drop comes out. The caller
// owns the timer (nextCheckAt) and the preparation itself.
#pragma once

#include <QtGlobal>
#include <deque>

namespace tunivox {

class TuneIntent {
public:
    struct Limits {
        // A row chosen with the keyboard must stay selected this long before it counts as
        // meant: scrolling through the list with the arrow keys prepares nothing.
        int restMs = 150;
        // Preparations in any minute: a user sweeping the list with the pointer asks the
        // relay for no more than this.
        int perMinute = 12;
        // After the user's last sign of interest (the program's start, the window made
        // active, a press, a selection, a tune) a connection to the relay is kept open
        // this long, with nothing asked on it: the next station's first fetch then needs
        // no connect. Renewed every 10 s while it lasts, that is six connections a minute.
        int standByMs = 60000;
    };
    const Limits& limits() const { return m_limits; }

    enum class Action {
        None,
        Prepare, // get `row` ready (replacing any earlier preparation)
        Drop,    // drop what was prepared: the user has moved on
    };
    struct Decision {
        Action action = Action::None;
        int row = -1;
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    TuneIntent() = default;
    explicit TuneIntent(Limits limits) : m_limits(limits) {}

    // A pointer press on a row (-1: on no row).
    Decision pressed(int row, qint64 nowMs);
    // The selected row changed by the keyboard (-1: none selected).
    Decision keyboardSelected(int row, qint64 nowMs);
    // The remembered row was selected at start-up: that selection plays nothing and asks the
    // relay for nothing, so it prepares nothing either.
    void restored();
    // The timer the caller set for nextCheckAt() fired.
    Decision check(qint64 nowMs);
    // The row was tuned (double-click or Enter): it is the row playing now. Its preparation,
    // if any, is used by the tune; another row's is dropped.
    Decision tuned(int row);
    // Playback ended by the user (stop): no row is playing.
    void stopped() { m_playing = -1; }

    // When check() should run next, -1: nothing waits.
    qint64 nextCheckAt() const { return m_resting < 0 ? -1 : m_restingSince + m_limits.restMs; }
    int preparedRow() const { return m_prepared; }

private:
    Decision prepare(int row, qint64 nowMs);
    Decision dropStale(int row);

    Limits m_limits;
    int m_playing = -1;  // the row tuned last, while it plays
    int m_prepared = -1; // the row prepared and not yet tuned
    int m_resting = -1;  // a keyboard selection waiting to rest
    qint64 m_restingSince = 0;
    std::deque<qint64> m_recent; // when the preparations of the last minute began
};

} // namespace tunivox
