// The misbehaving test server: plain sockets, a thread per connection.
#include "HostileHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunivox::test {

namespace {
// Serves each accepted connection on its own thread: the thread reads a request up to the blank
// line, looks up the script for the path and runs it with no lock held. m_mutex guards the routes,
// the counts, the open descriptors and the thread lists, while the stop flag is atomic so that
// loops can test it without the lock. Blocking calls are cut into 50 ms polls so that a stop is
// noticed soon. A finished thread leaves its id behind; the acceptor joins it when the next
// connection arrives, and the destructor joins the rest.
constexpr int kPollMs = 50;
constexpr int kRequestWaitMs = 10000;
constexpr qsizetype kMaxRequestBytes = 64 * 1024;
} // namespace

HostileHttpServer::HostileHttpServer() {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(m_listenFd, 64) == 0) {
        // Port 0 made the kernel pick a port, which is read back here. If bind or listen fails,
        // m_port stays 0.
        socklen_t length = sizeof address;
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    m_acceptor = std::thread([this] { acceptLoop(); });
}

HostileHttpServer::~HostileHttpServer() {
    {
        // Setting the flag under the mutex orders it against acceptLoop() and wait(), which test
        // it while holding the same lock.
        std::lock_guard lock(m_mutex);
        m_stop = true;
        for (int fd : m_open)
            ::shutdown(fd, SHUT_RDWR); // wakes a script blocked in a send
    }
    m_stopped.notify_all();
    // The acceptor goes first: it alone changes m_threads, so the loop below can walk the list
    // without the lock.
    m_acceptor.join();
    for (std::thread& thread : m_threads)
        thread.join();
    ::close(m_listenFd);
}

QString HostileHttpServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

// A second script for the same path replaces the first. One already running is not affected, since
// serve() works on its own copy.
void HostileHttpServer::route(const QString& path, Script script) {
    std::lock_guard lock(m_mutex);
    m_routes.insert(path, std::move(script));
}

int HostileHttpServer::requestCount(const QString& path) const {
    std::lock_guard lock(m_mutex);
    return m_counts.value(path);
}

// Headers are given without line ends. The closing blank line is added here, so a body can be sent
// straight after.
QByteArray HostileHttpServer::head(const QByteArray& statusLine, const QList<QByteArray>& headers) {
    QByteArray out = statusLine + "\r\n";
    for (const QByteArray& header : headers)
        out += header + "\r\n";
    return out + "\r\n";
}

void HostileHttpServer::acceptLoop() {
    while (!stopping()) {
        pollfd ready{m_listenFd, POLLIN, 0};
        if (::poll(&ready, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Called before the lock is taken, because joinEnded() locks the same non-recursive mutex.
        joinEnded();
        std::lock_guard lock(m_mutex);
        // Tested again under the lock: once the destructor has walked m_open, a descriptor added
        // later would never be shut down.
        if (stopping()) {
            ::close(fd);
            break;
        }
        m_open.push_back(fd);
        m_threads.emplace_back([this, fd] { serve(fd); });
    }
}

void HostileHttpServer::joinEnded() {
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(m_mutex);
        for (const std::thread::id id : m_ended) {
            // A thread's id cannot be reused until it is joined, so this cannot match another
            // connection's thread.
            const auto it = std::find_if(m_threads.begin(), m_threads.end(),
                                         [id](const std::thread& t) { return t.get_id() == id; });
            if (it != m_threads.end()) {
                ended.push_back(std::move(*it));
                m_threads.erase(it);
            }
        }
        m_ended.clear();
    }
    for (std::thread& thread : ended)
        thread.join(); // past its last use of the server: returns at once
}

void HostileHttpServer::serve(int fd) {
    Connection connection(*this, fd);
    QByteArray request;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
    while (!request.contains("\r\n\r\n") && request.size() < kMaxRequestBytes && !stopping() &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, kPollMs) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, got);
    }
    // "GET /a?b=1 HTTP/1.1" gives the path "/a?b=1": the query is part of the key for routes and
    // counts. A request without a line end gives an empty path and gets no answer.
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    connection.m_path = line.size() >= 2 ? line[1] : QByteArray();
    Script script;
    {
        std::lock_guard lock(m_mutex);
        const QString path = QString::fromLatin1(connection.m_path);
        // Counted before the script runs, so a request whose script stalls is already included.
        ++m_counts[path];
        script = m_routes.value(path);
    }
    if (!connection.m_path.isEmpty()) {
        if (script)
            script(connection);
        else
            connection.send(head("HTTP/1.1 404 Not Found", {"Content-Length: 0", "Connection: close"}));
    }
    std::lock_guard lock(m_mutex);
    // Forgetting and closing the descriptor happen under one lock; otherwise the destructor could
    // shut down a number the system had already given to something else.
    m_open.erase(std::remove(m_open.begin(), m_open.end(), fd), m_open.end());
    ::close(fd);
    m_ended.push_back(std::this_thread::get_id());
}

bool HostileHttpServer::Connection::peerGone() const {
    pollfd ready{m_fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0)
        return false;
    if (ready.revents & (POLLERR | POLLHUP))
        return true;
    char byte;
    // The peek leaves the byte in place. Zero means the peer has closed its sending side, so a
    // half-close counts as gone too.
    return ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// True means the kernel took every byte, not that the peer received them.
bool HostileHttpServer::Connection::send(const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (m_server.stopping())
            return false;
        pollfd ready{m_fd, POLLOUT, 0};
        if (::poll(&ready, 1, kPollMs) <= 0)
            continue;
        if (ready.revents & (POLLERR | POLLHUP))
            return false;
        const ssize_t put = ::send(m_fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (put > 0)
            sent += put;
    }
    return true;
}

bool HostileHttpServer::Connection::sendPaced(const QByteArray& bytes, int bytesPerSecond) {
    constexpr int kStepMs = 50;
    // 8000 bytes per second gives 400 bytes a step. Below 20 per second the division yields 0, so
    // one byte a step is the slowest pace.
    const qsizetype step = std::max<qsizetype>(1, qsizetype(bytesPerSecond) * kStepMs / 1000);
    for (qsizetype at = 0; at < bytes.size(); at += step)
        if (!send(bytes.mid(at, step)) || !wait(kStepMs))
            return false;
    return true;
}

bool HostileHttpServer::Connection::wait(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock lock(m_server.m_mutex);
    while (!m_server.stopping()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        // Nothing notifies when a peer leaves, so the wait is sliced to check for it; the lock is
        // dropped during that check.
        m_server.m_stopped.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                              until - now, std::chrono::milliseconds(kPollMs)));
        lock.unlock();
        const bool gone = peerGone();
        lock.lock();
        if (gone)
            return false;
    }
    return false;
}

// Only sets the option. The reset goes out when serve() closes the descriptor after the script
// returns, and unsent bytes are discarded.
void HostileHttpServer::Connection::reset() {
    const linger abort{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort); // the close that follows resets
}

} // namespace tunivox::test
