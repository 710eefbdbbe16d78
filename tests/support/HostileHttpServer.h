// A misbehaving HTTP server on 127.0.0.1 for fault tests: each path runs a script on the
// connection's own thread, which writes whatever it likes (a lying header, a trickle, a stall,
// a reset, an endless body). Every script ends when the server is destroyed: sends and waits
// return false from then on, and the destructor joins every thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tunivox::test {

class HostileHttpServer {
public:
    class Connection {
    public:
        const QByteArray& path() const { return m_path; }
        // Writes all of `bytes`; false once the peer has gone or the server is stopping.
        bool send(const QByteArray& bytes);
        // Writes `bytes` at about `bytesPerSecond`, in pieces every 50 ms.
        bool sendPaced(const QByteArray& bytes, int bytesPerSecond);
        // Waits `ms`; false when the server is stopping (or the peer has gone) meanwhile.
        bool wait(int ms);
        // Ends the connection with a TCP reset instead of an orderly close.
        void reset();

    private:
        friend class HostileHttpServer;
        Connection(HostileHttpServer& server, int fd) : m_server(server), m_fd(fd) {}
        bool peerGone() const;
        HostileHttpServer& m_server;
        int m_fd;
        QByteArray m_path;
    };
    using Script = std::function<void(Connection&)>;

    HostileHttpServer();
    ~HostileHttpServer();
    HostileHttpServer(const HostileHttpServer&) = delete;
    HostileHttpServer& operator=(const HostileHttpServer&) = delete;

    quint16 port() const { return m_port; }
    QString url(const QString& path) const; // "http://127.0.0.1:<port>" + path
    // Paths without a script get a 404.
    void route(const QString& path, Script script);
    int requestCount(const QString& path) const;

    // An answer's head: the status line as given ("HTTP/1.0 200 OK", "ICY 200 OK"), then the headers.
    static QByteArray head(const QByteArray& statusLine, const QList<QByteArray>& headers);

private:
    void acceptLoop();
    void serve(int fd);
    // Joins the threads whose connection is over: a long run of connections keeps no stacks.
    void joinEnded();
    bool stopping() const { return m_stop.load(); }

    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    QHash<QString, Script> m_routes;
    QHash<QString, int> m_counts;
    std::vector<int> m_open; // connections still being served
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_ended; // threads whose connection is over, to be joined
    std::thread m_acceptor;
};

} // namespace tunivox::test
