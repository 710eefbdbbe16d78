/*
 * Races connection attempts to one host and hands over the first socket that connects. start()
 * gets the addresses, from a literal or a lookup, and tryNext() opens one attempt at a time,
 * called again by the head-start timer or by a failed attempt. m_next marks the first address not
 * yet tried and m_attempts holds the sockets still connecting; when both are used up without a
 * winner, failed() is emitted.
 */
#include "player/net/HostConnector.h"

#include "player/core/PlayerTrace.h"

#include <QHostInfo>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>
#include <utility>

namespace tunivox::net {

HostConnector::HostConnector(QString host, quint16 port, bool secure, QObject* parent)
    : QObject(parent), m_host(std::move(host)), m_port(port), m_secure(secure) {
    m_headStart.setSingleShot(true);
    connect(&m_headStart, &QTimer::timeout, this, &HostConnector::tryNext);
}

std::atomic<int> HostConnector::s_lookupsUnderWay{0};

HostConnector::~HostConnector() = default;

// Duplicates are dropped within each family, whose own order is kept. IPv6 a, b, c with IPv4 x
// gives a, x, b, c.
std::vector<QHostAddress> HostConnector::connectOrder(const QList<QHostAddress>& addresses) {
    std::vector<QHostAddress> v6, v4, order;
    for (const QHostAddress& address : addresses) {
        auto& family = address.protocol() == QAbstractSocket::IPv6Protocol ? v6 : v4;
        if (std::find(family.begin(), family.end(), address) == family.end())
            family.push_back(address);
    }
    for (std::size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
        if (i < v6.size())
            order.push_back(v6[i]);
        if (i < v4.size())
            order.push_back(v4[i]);
    }
    return order;
}

void HostConnector::start() {
    const QHostAddress literal(m_host);
    // A literal address goes straight to tryNext(), with no lookup and findingHost() staying
    // false.
    if (!literal.isNull()) {
        m_addresses = {literal};
        tryNext();
        return;
    }
    trace::event(QStringLiteral("host-lookup %1").arg(m_host));
    // The answer is taken by a receiver of its own that lives until it comes: Qt frees a
    // lookup's call-back only when it delivers it to a live receiver (never for one aborted
    // or whose receiver is gone), and its lookup thread finishes a lookup anyway.
    auto* receiver = new QObject;
    // Counted for the whole process and taken back in the call-back even if this connector is gone
    // by then, which the QPointer tells.
    ++s_lookupsUnderWay;
    m_lookupId =
        QHostInfo::lookupHost(m_host, receiver, [receiver, self = QPointer(this)](const QHostInfo& info) {
            --s_lookupsUnderWay;
            receiver->deleteLater();
            if (self)
                self->onLookedUp(info);
        });
}

void HostConnector::onLookedUp(const QHostInfo& info) {
    m_lookupId = -1;
    m_addresses = connectOrder(info.addresses());
    trace::event(QStringLiteral("host-found %1 %2").arg(m_host).arg(m_addresses.size()));
    if (info.error() != QHostInfo::NoError || m_addresses.empty()) {
        emit failed(QAbstractSocket::HostNotFoundError, info.errorString());
        return;
    }
    tryNext();
}

// With three addresses that stay silent, attempts start at 0, 250 and 500 ms; the last starts no
// timer, as nothing is left to try. Earlier attempts go on meanwhile.
void HostConnector::tryNext() {
    if (m_next >= m_addresses.size())
        return;
    const QHostAddress address = m_addresses[m_next++];
    QTcpSocket* socket = m_secure ? new QSslSocket(this) : new QTcpSocket(this);
    m_attempts.push_back(socket);
    connect(socket, &QTcpSocket::connected, this, [this, socket] { onAttemptConnected(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket] { onAttemptFailed(socket); });
    if (m_next < m_addresses.size())
        m_headStart.start(kHeadStartMs);
    if (m_secure) // checked against the host's name, connected to this address
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(address.toString(), m_port, m_host);
    else
        socket->connectToHost(address, m_port);
}

void HostConnector::onAttemptFailed(QTcpSocket* socket) {
    m_error = socket->error();
    m_detail = socket->errorString();
    // One refusal is remembered over later errors: if the first address refuses and the second
    // times out, failed() reports the refusal, with the second's text as detail.
    m_refused = m_refused || m_error == QAbstractSocket::ConnectionRefusedError;
    // Taken out before the check below, so that an empty list means no attempt is left that could
    // still connect.
    std::erase(m_attempts, socket);
    socket->disconnect(this);
    socket->deleteLater();
    if (m_next < m_addresses.size()) {
        m_headStart.stop();
        tryNext(); // no need to wait out the head start of one that has failed
    } else if (m_attempts.empty()) {
        emit failed(m_refused ? QAbstractSocket::ConnectionRefusedError : m_error, m_detail);
    }
}

void HostConnector::onAttemptConnected(QTcpSocket* socket) {
    m_headStart.stop();
    // Leaves tryNext() nothing to start, should it be called after a winner is found.
    m_next = m_addresses.size();
    socket->disconnect(this);
    // The winner must leave the list before closeAttempts(), which aborts whatever is in it.
    std::erase(m_attempts, socket);
    closeAttempts();
    trace::event(QStringLiteral("connected %1").arg(socket->peerAddress().toString()));
    emit connected(socket);
}

void HostConnector::closeAttempts() {
    for (QTcpSocket* attempt : std::exchange(m_attempts, {})) {
        // Disconnected first, so that aborting does not come back through onAttemptFailed().
        attempt->disconnect(this);
        attempt->abort();
        attempt->deleteLater();
    }
}

} // namespace tunivox::net
