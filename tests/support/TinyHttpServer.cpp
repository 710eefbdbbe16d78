// The test HTTP server: a QTcpServer living on its own thread.
#include "TinyHttpServer.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace tunivox::test {

namespace {

// A status not listed still gets a phrase: 503 is sent as "503 Status".
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// Lives on the server's thread; all its members are touched there only.
struct TinyHttpServer::Worker : QObject {
    explicit Worker(TinyHttpServer& owner) : owner(owner) {}

    // Outlives the worker, because the owner's destructor waits for the thread to end. Its routes,
    // log and counters are shared with the test's thread, so they are reached under m_mutex.
    TinyHttpServer& owner;
    QTcpServer* server = nullptr;
    // An entry lasts from the accept until the request's header is complete; a socket without one
    // has had its request taken.
    QHash<QTcpSocket*, QByteArray> pending; // request bytes so far, per connection

    // Returns the port the system picked, or 0 when listening fails.
    quint16 listen() {
        server = new QTcpServer;
        if (!server->listen(QHostAddress::LocalHost, 0))
            return 0;
        QObject::connect(server, &QTcpServer::newConnection, server, [this] {
            // One newConnection signal may stand for several waiting clients, so the queue is
            // emptied each time.
            while (QTcpSocket* socket = server->nextPendingConnection()) {
                {
                    QMutexLocker lock(&owner.m_mutex);
                    ++owner.m_connections;
                }
                pending.insert(socket, {});
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onRead(socket); });
                // Fires whichever side hangs up first, so a connection closed by answer() is
                // counted as well.
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                    {
                        QMutexLocker lock(&owner.m_mutex);
                        ++owner.m_closed;
                    }
                    pending.remove(socket);
                    socket->deleteLater();
                });
            }
        });
        return server->serverPort();
    }

    // A request may come in pieces: bytes gather until the blank line that ends the header. One
    // request is served per connection, and whatever arrives after it is ignored.
    void onRead(QTcpSocket* socket) {
        if (!pending.contains(socket))
            return;
        // A reference into the hash, valid until the entry is removed below; the path is copied
        // out before that.
        QByteArray& request = pending[socket];
        request += socket->readAll();
        const qsizetype end = request.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // "GET /a?x=1 HTTP/1.1" gives the path "/a?x=1", so the query is part of the route's key.
        // A line without a space gives an empty path.
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        const QString path = line.size() >= 2 ? QString::fromLatin1(line[1]) : QString();
        pending.remove(socket);
        const Response response = owner.responseFor(path);
        if (response.hang)
            return; // keep the connection open and silent
        // The socket is the timer's context: if the client leaves first, the socket is deleted and
        // the delayed answer is dropped with it.
        if (response.answerAfterMs > 0)
            QTimer::singleShot(response.answerAfterMs, socket,
                               [this, socket, response] { answer(socket, response); });
        else
            answer(socket, response);
    }

    void answer(QTcpSocket* socket, const Response& response) {
        QByteArray head =
            "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        if (!response.contentType.isEmpty())
            head += "Content-Type: " + response.contentType + "\r\n";
        if (!response.location.isEmpty())
            head += "Location: " + response.location + "\r\n";
        head += response.headers;
        // An empty body, as in a redirect, still announces a length of 0, so the client need not
        // wait for the close.
        if (!response.omitLength)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        socket->write(head);
        socket->write(response.body);
        // disconnectFromHost sends what is still buffered before it closes. The delay counts from
        // the write calls, not from when the client has received the body.
        if (response.closeAfterMs > 0)
            QTimer::singleShot(response.closeAfterMs, socket, [socket] { socket->disconnectFromHost(); });
        else
            socket->disconnectFromHost();
    }

    // Must run on the server's thread, where the sockets and their timers live.
    void stop() {
        delete server; // closes the listening socket; accepted sockets are its children
        server = nullptr;
        pending.clear();
    }
};

// The blocking call returns once listen() has run, so m_port is set before the constructor ends
// and is not written again; port() and url() therefore read it without the lock.
TinyHttpServer::TinyHttpServer() {
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("tiny http server"));
    m_thread->start();
    m_worker = new Worker(*this);
    m_worker->moveToThread(m_thread);
    // Create the server on its thread, so that its sockets live and run there.
    QMetaObject::invokeMethod(
        m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

// Blocks until the sockets are gone, then ends the thread. The wait must come before the delete,
// as destroying a running QThread aborts the program.
TinyHttpServer::~TinyHttpServer() {
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            m_worker->stop();
            m_worker->deleteLater(); // deleted on its thread as the thread ends
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QString TinyHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_port) + path;
}

// Replaces an earlier answer for the same path and may be called while the server runs; a request
// already looked up keeps its own copy.
void TinyHttpServer::route(const QString& path, Response response) {
    QMutexLocker lock(&m_mutex);
    m_routes.insert(path, std::move(response));
}

void TinyHttpServer::serve(const QString& path, const QByteArray& contentType, const QByteArray& body) {
    Response response;
    response.contentType = contentType;
    response.body = body;
    route(path, response);
}

void TinyHttpServer::notFound(const QString& path, const QByteArray& body) {
    Response response;
    response.status = 404;
    response.contentType = "text/plain";
    response.body = body;
    route(path, response);
}

void TinyHttpServer::redirect(const QString& path, const QByteArray& location, int status) {
    Response response;
    response.status = status;
    response.location = location;
    route(path, response);
}

// The request is still logged and its connection counted, though nothing is sent back.
void TinyHttpServer::hang(const QString& path) {
    Response response;
    response.hang = true;
    route(path, response);
}

QStringList TinyHttpServer::requests() const {
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

// Compares the whole path with its query: "/a" does not count "/a?x=1".
int TinyHttpServer::requestCount(const QString& path) const {
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_requests.count(path));
}

int TinyHttpServer::connectionCount() const {
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

int TinyHttpServer::closedCount() const {
    QMutexLocker lock(&m_mutex);
    return m_closed;
}

// Called on the server's thread. The path is logged before the lookup and before any answer goes
// out, so a test that has its answer finds the request in the log, including 404s.
TinyHttpServer::Response TinyHttpServer::responseFor(const QString& path) {
    QMutexLocker lock(&m_mutex);
    m_requests.append(path);
    const auto it = m_routes.constFind(path);
    if (it != m_routes.constEnd())
        return *it;
    Response missing;
    missing.status = 404;
    missing.contentType = "text/plain";
    missing.body = "Not Found";
    return missing;
}

} // namespace tunivox::test
