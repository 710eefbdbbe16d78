// A tiny HTTP/1.1 server on 127.0.0.1 for tests: fixed answers per path (a body with its
// type, any status, a redirect, or no answer at all), a log of the paths asked for.
// It runs on a thread of its own, so a test may block its own thread on a fetch.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>

class QThread;

namespace tunivox::test {

class TinyHttpServer {
public:
    struct Response {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QByteArray location;     // sent as Location when not empty
        bool hang = false;       // read the request, never answer, keep the connection
        bool omitLength = false; // no Content-Length: the body ends when the connection closes
        int closeAfterMs = 0;    // keep the connection open this long after the body
        int answerAfterMs = 0;   // the answer starts this long after the request (a slow link)
        QByteArray headers;      // further header lines, each ending in CR LF
    };

    // Listens on 127.0.0.1 on a free port. Paths without an answer get 404.
    TinyHttpServer();
    ~TinyHttpServer();
    TinyHttpServer(const TinyHttpServer&) = delete;
    TinyHttpServer& operator=(const TinyHttpServer&) = delete;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path
    QString url(const QString& path) const;

    void route(const QString& path, Response response);
    void serve(const QString& path, const QByteArray& contentType, const QByteArray& body);
    void notFound(const QString& path, const QByteArray& body = "Not Found");
    void redirect(const QString& path, const QByteArray& location, int status = 302);
    void hang(const QString& path);

    // The paths asked for, in order (with their query).
    QStringList requests() const;
    int requestCount(const QString& path) const;
    // Connections accepted, and of them those the client has closed.
    int connectionCount() const;
    int closedCount() const;

private:
    struct Worker;
    friend struct Worker;
    Response responseFor(const QString& path);

    mutable QMutex m_mutex;
    QHash<QString, Response> m_routes;
    QStringList m_requests;
    int m_connections = 0;
    int m_closed = 0;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr;
    quint16 m_port = 0;
};

} // namespace tunivox::test
