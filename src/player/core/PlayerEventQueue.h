// The player's events, delivered one way and in order. Each step of the session hands its
// events over at its end; they join one queue, and the outermost delivery raises them one
// by one, oldest first. A delivery that starts while a handler runs (the handler commanded
// the player, or let the event loop run) only appends: the handler finishes before any
// later event is raised, so no handler ever sees events of a later step before the rest
// of an earlier one. An event recorded before a newer move of the player (a new address,
// entry or reconnection, a pause or a resume) is stale when its turn comes, and dropped.
#pragma once

#include "player/core/PlayerSession.h"

#include <QMetaObject>
#include <deque>
#include <functional>
#include <memory>

namespace tunivox {

class PlayerEventQueue {
public:
    using Raise = std::function<void(const PlayerEvent&)>;
    PlayerEventQueue(PlayerSession& session, Raise raise);
    ~PlayerEventQueue();
    PlayerEventQueue(const PlayerEventQueue&) = delete;
    PlayerEventQueue& operator=(const PlayerEventQueue&) = delete;

private:
    struct Queued {
        PlayerEvent event;
        quint64 epoch; // the session's epoch when the step that recorded it ended
    };
    void deliver();

    PlayerSession& m_session;
    Raise m_raise;
    std::deque<Queued> m_queue;
    bool m_delivering = false;
    // False once the queue is gone: a handler may destroy the player it was raised by.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QMetaObject::Connection m_connection;
};

} // namespace tunivox
