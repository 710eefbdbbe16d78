// Connects to a host given by name or address, on the reader's thread and without ever
// blocking it: the name is looked up in Qt's lookup threads (QHostInfo), then its addresses
// are tried IPv6 first, families taking turns, each next one started when the one before
// has had a short head start or has failed; the first socket to connect wins and the
// others are closed. An IPv6 address that does not answer so costs kHeadStartMs, not the
// whole connect time-out.
#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <vector>

class QHostInfo;
class QTcpSocket;

namespace tunivox::net {

class HostConnector : public QObject {
    Q_OBJECT
public:
    static constexpr int kHeadStartMs = 250;

    // `secure`: QSslSocket attempts, their TLS hand-shake started with the host's name.
    HostConnector(QString host, quint16 port, bool secure, QObject* parent);
    ~HostConnector() override;

    void start();
    // Still looking the host's name up.
    bool findingHost() const { return m_lookupId >= 0; }

    // Lookups whose answer has not come yet, this connector's or one gone since.
    static int lookupsUnderWay() { return s_lookupsUnderWay.load(); }

    // The host's addresses in the order they are tried: IPv6 first, then the families take turns.
    static std::vector<QHostAddress> connectOrder(const QList<QHostAddress>& addresses);

signals:
    // The first attempt that connected; the receiver takes the socket over (its parent is
    // still this connector: reparent it before the connector goes).
    void connected(QTcpSocket* socket);
    void failed(QAbstractSocket::SocketError error, QString detail);

private:
    void onLookedUp(const QHostInfo& info);
    void tryNext();
    void onAttemptFailed(QTcpSocket* socket);
    void onAttemptConnected(QTcpSocket* socket);
    void closeAttempts();

    QString m_host;
    quint16 m_port;
    bool m_secure;
    int m_lookupId = -1;
    std::vector<QHostAddress> m_addresses;
    std::size_t m_next = 0;
    std::vector<QTcpSocket*> m_attempts; // children, still connecting
    QTimer m_headStart;
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_detail;
    bool m_refused = false;
    static std::atomic<int> s_lookupsUnderWay;
};

} // namespace tunivox::net
