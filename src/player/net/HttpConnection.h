// One GET on a connection of its own, redirects followed: at most kMaxRedirects, to
// http/https only, never from https to http. It asks for ICY metadata, reads the answer
// (HttpResponseParser) and gives its body to whoever pulls it, as fast as they pull: the
// socket reads at most kReadBufferBytes ahead, so TCP holds the server back meanwhile.
// Lives on the reader's thread.
#pragma once

#include "player/core/HttpResponseParser.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class QTcpSocket;

namespace tunivox::net {

class HostConnector;

class HttpConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxRedirects = 5;
    static constexpr qint64 kReadBufferBytes = 256 * 1024;

    enum class Stage {
        Connecting, // finding the host and connecting (again after a redirect)
        Asking,     // the request is out; the answer's head is on its way
        Receiving,  // the answer's body
        Failed,     // see error()
    };

    // `asked`: the address as asked for, which the failure texts name.
    explicit HttpConnection(const QUrl& asked, QObject* parent = nullptr);
    ~HttpConnection() override;
    void start();
    // Starts on a connection opened ahead (StreamPreparer), which it takes over: the
    // request goes out on it at once, or, when it was sent already (`requested`), the
    // answer waiting in it is read.
    void startOn(QTcpSocket* socket, bool requested);
    // Drops the connection at once, saying nothing.
    void close();

    Stage stage() const { return m_stage; }
    bool findingHost() const;
    QString error() const { return m_error; }
    // The status of an answer that failed for it (a 404, a 503...); 0 for other failures.
    int failedStatus() const { return m_failedStatus; }
    const QUrl& url() const { return m_url; } // after redirects
    const HttpResponseParser& answer() const { return m_parser; }

    struct Piece {
        bool headers = false; // the answer's head came with this piece (not a redirect's)
        QByteArray body;
    };
    // Reads what the socket holds, up to kReadBufferBytes, leaving `keep` bytes in it;
    // nothing when there is nothing to read, or it failed, or it went on to a redirect.
    std::optional<Piece> pull(qint64 keep = 0);
    qint64 waiting() const;
    // The server closed the connection (the end of an answer delimited by it).
    bool serverClosed() const { return m_serverClosed; }
    // At the server's close, with nothing left to read: whether the answer was whole.
    bool endsWhole();

    // Parks the socket: it stops reading (and waking the thread) past the one byte it holds.
    void park();
    // Lets it read again, after parking or when its buffer was full.
    void openUp();
    bool stoppedReading() const { return m_stoppedReading; }

signals:
    void readable(); // bytes came, or the server closed the connection
    void failed();   // the connection failed on its own (error() says why)

private:
    void connectTo(const QUrl& url);
    void onConnected(QTcpSocket* socket);
    void onSocketError();
    void onHead();
    void fail(const QString& reason);
    void dropSocket();

    QUrl m_asked;
    QUrl m_url;
    int m_redirects = 0;
    Stage m_stage = Stage::Connecting;
    HostConnector* m_connector = nullptr; // a child, while connecting
    QTcpSocket* m_socket = nullptr;       // a child, once connected
    HttpResponseParser m_parser;
    bool m_serverClosed = false;
    bool m_stoppedReading = false;
    QString m_error;
    int m_failedStatus = 0;
};

} // namespace tunivox::net
