// The in-order delivery of the player's events: see PlayerEventQueue.h.
#include "player/core/PlayerEventQueue.h"

namespace tunivox {

PlayerEventQueue::PlayerEventQueue(PlayerSession& session, Raise raise)
    : m_session(session), m_raise(std::move(raise)) {
    m_connection =
        QObject::connect(&session, &PlayerSession::eventsRecorded, &session, [this] { deliver(); });
}

PlayerEventQueue::~PlayerEventQueue() {
    *m_alive = false;
    QObject::disconnect(m_connection);
}

void PlayerEventQueue::deliver() {
    const quint64 epoch = m_session.epoch();
    for (PlayerEvent& event : m_session.takeEvents())
        m_queue.push_back(Queued{std::move(event), epoch});
    if (m_delivering)
        return; // the delivery under way raises them in their turn
    m_delivering = true;
    const std::shared_ptr<bool> alive = m_alive;
    // A handler that throws leaves the rest queued for the next delivery, not the queue shut.
    struct EndOfDelivery {
        PlayerEventQueue* queue;
        const std::shared_ptr<bool>& alive;
        ~EndOfDelivery() {
            if (*alive)
                queue->m_delivering = false;
        }
    } end{this, alive};
    while (!m_queue.empty()) {
        const Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        if (next.epoch != m_session.epoch())
            continue; // stale: the player has moved on since
        m_raise(next.event);
        if (!*alive)
            return;
    }
}

} // namespace tunivox
