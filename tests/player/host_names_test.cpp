// The fetcher and host names: a slow lookup, a name that is not found, one whose lookup
// never ends, a name whose IPv6 address does not answer while its IPv4 one does, and an
// IPv6-only server (by name and as a literal). Nothing leaves the machine: the test runs in
// a private mount and network namespace of its own (made in SetUpTestSuite, gone with the
// process), where /etc/hosts, resolv.conf and nsswitch.conf are the test's own files, the
// name server is the test's own on 127.0.0.1, and the one address that does not answer is
// on a veth pair inside the namespace, its peer silent. Skipped when the process may not
// make namespaces (not root).
#include "MediaFrames.h"
#include "PlayerTestApp.h"
#include "player/HttpReader.h"
#include "player/net/HostConnector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tunivox;
using test::waitUntil;

namespace {

constexpr const char* kSilentIpv6 = "fd00:213:9::2"; // on the link, and nobody answers for it
constexpr int kSlowLookupMs = 5000;

// A name server on 127.0.0.1:53 for a few names: "slow" answers after kSlowLookupMs,
// "never" not at all, every other name is not found.
class TinyNameServer {
public:
    bool start() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return false;
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    ~TinyNameServer() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    struct Reply {
        std::chrono::steady_clock::time_point due;
        QByteArray bytes;
        sockaddr_in to;
    };
    void serve() {
        std::vector<Reply> pending;
        while (!m_stop) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) > 0) {
                char buffer[512];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n =
                    ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
                if (n > 12)
                    answer(QByteArray(buffer, n), from, pending);
            }
            const auto now = std::chrono::steady_clock::now();
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->due > now) {
                    ++it;
                    continue;
                }
                ::sendto(m_fd, it->bytes.constData(), static_cast<size_t>(it->bytes.size()), 0,
                         reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
                it = pending.erase(it);
            }
        }
    }
    static void answer(const QByteArray& query, const sockaddr_in& from, std::vector<Reply>& pending) {
        QByteArray name;
        qsizetype at = 12;
        while (at < query.size() && query[at] != 0) {
            const int label = static_cast<uchar>(query[at]);
            name += (name.isEmpty() ? "" : ".") + query.mid(at + 1, label);
            at += 1 + label;
        }
        if (at + 5 > query.size())
            return;
        const int type = (static_cast<uchar>(query[at + 1]) << 8) | static_cast<uchar>(query[at + 2]);
        const QByteArray question = query.mid(12, at + 5 - 12);
        name = name.toLower();
        if (name.startsWith("never."))
            return;
        const bool slow = name.startsWith("slow.");
        QByteArray reply = query.left(2);                                      // its id
        reply += slow ? QByteArray("\x81\x80", 2) : QByteArray("\x81\x83", 2); // found / no such name
        reply += QByteArray("\x00\x01", 2);
        reply += slow && type == 1 ? QByteArray("\x00\x01", 2) : QByteArray("\x00\x00", 2);
        reply += QByteArray(4, '\0') + question;
        if (slow && type == 1) // A: 127.0.0.1; AAAA: none
            reply += QByteArray("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
        const auto due =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(slow ? kSlowLookupMs : 0);
        pending.push_back({due, reply, from});
    }

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A live stream on one address: every connection gets the same answer and is held open.
class LiveServer {
public:
    explicit LiveServer(bool ipv6) {
        m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (ipv6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
        }
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&storage), length);
        ::listen(m_fd, 16);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&storage), &length);
        m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LiveServer() {
        m_stop = true;
        m_thread.join();
        for (int fd : m_connections)
            ::close(fd);
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }
    int connections() const { return m_count.load(); }

private:
    void serve() {
        const QByteArray answer = "ICY 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + test::mpegFrames(0, 20);
        while (!m_stop) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_count;
            m_connections.push_back(fd);
            ::send(fd, answer.constData(), static_cast<size_t>(answer.size()), MSG_NOSIGNAL);
        }
    }
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_count{0};
    std::vector<int> m_connections;
    std::thread m_thread;
};

bool run(const char* command) {
    return std::system(command) == 0;
}

// The namespace and its files; false (with why) when they cannot be made.
std::optional<std::string> makePrivateWorld(QTemporaryDir& files) {
    if (::geteuid() != 0)
        return "not root";
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
        return "no namespaces";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "mounts not private";
    const std::string silent = kSilentIpv6;
    const std::string hosts = "127.0.0.1 localhost\n::1 localhost\n127.0.0.1 dual.tunivox.test\n" + silent +
                              " dual.tunivox.test\n::1 six.tunivox.test\n";
    const std::map<std::string, std::string> own = {
        {"hosts", hosts},
        {"resolv.conf", "nameserver 127.0.0.1\noptions timeout:12 attempts:1\n"},
        {"nsswitch.conf", "hosts: files dns\n"},
    };
    for (const auto& [name, text] : own) {
        const std::string path = files.filePath(QString::fromStdString(name)).toStdString();
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f)
            return "cannot write " + name;
        std::fputs(text.c_str(), f);
        std::fclose(f);
        if (::mount(path.c_str(), ("/etc/" + name).c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "cannot bind /etc/" + name;
    }
    // Global addresses of both families (so that lookups return both), and an IPv6 address
    // on the link that nobody answers for: its frames go to a hardware address that the
    // peer drops, so a connection to it waits without an answer.
    if (!run("ip link set lo up && ip link add tvxa type veth peer name tvxb && ip link set tvxa up && "
             "ip link set tvxb up && ip addr add 10.213.9.1/24 dev tvxa && "
             "ip -6 addr add fd00:213:9::1/64 dev tvxa nodad && "
             "ip -6 neigh add fd00:213:9::2 lladdr 02:00:00:00:09:02 dev tvxa nud permanent"))
        return "cannot set up the links";
    return std::nullopt;
}

// Fetches side by side on one reader, and what it said about each.
struct Fetches {
    HttpReader reader;
    std::map<quint64, ResponseInfo> recognised;
    std::map<quint64, QString> failed;
    Fetches() {
        QObject::connect(&reader, &HttpReader::recognised,
                         [this](quint64 id, const ResponseInfo& info) { recognised[id] = info; });
        QObject::connect(&reader, &HttpReader::failed,
                         [this](quint64 id, const QString& why) { failed[id] = why; });
    }
    bool over(quint64 id) const { return recognised.count(id) || failed.count(id); }
};

struct NullFeed final : StreamFeed {
    bool push(const QByteArray&) override { return true; }
    void pushIcyMetadata(const QByteArray&) override {}
    void finish() override {}
};

class HostNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_files = new QTemporaryDir;
        s_unavailable = makePrivateWorld(*s_files); // before any thread exists
        static int argc = 1;
        static char name[] = "host_names_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        qRegisterMetaType<tunivox::ResponseInfo>();
    }
    void SetUp() override {
        if (s_unavailable)
            GTEST_SKIP() << "no private network and mount namespace: " << *s_unavailable;
        ASSERT_TRUE(m_names.start());
    }
    static inline QTemporaryDir* s_files = nullptr;
    static inline std::optional<std::string> s_unavailable;
    TinyNameServer m_names;
};

} // namespace

TEST_F(HostNames, EachNameEndsBoundedWithAClearTextAndNoneHoldsTheOthersUp) {
    LiveServer four(false), six(true);
    const QString p4 = QString::number(four.port()), p6 = QString::number(six.port());
    const struct {
        const char* name;
        QString url;
        QString failure; // empty: recognised as media
    } cases[] = {
        {"a slow lookup", "http://slow.tunivox.test:" + p4 + "/live", {}},
        {"a name whose IPv6 address does not answer", "http://dual.tunivox.test:" + p4 + "/live", {}},
        {"an IPv6-only server by name", "http://six.tunivox.test:" + p6 + "/live", {}},
        {"an IPv6 literal", "http://[::1]:" + p6 + "/live", {}},
        {"a name that is not found", "http://missing.tunivox.test:" + p4 + "/live",
         "Cannot find the server missing.tunivox.test:" + p4},
        {"a lookup that never ends", "http://never.tunivox.test:" + p4 + "/live",
         "Cannot find the server never.tunivox.test:" + p4 + " within 10 s"},
    };
    Fetches fetches;
    quint64 id = 0;
    for (const auto& c : cases)
        fetches.reader.open(++id, QUrl(c.url), std::make_shared<NullFeed>());
    // The other names are done while the slow one is still being looked up: a lookup does
    // not hold the reader's thread.
    ASSERT_TRUE(waitUntil([&] { return fetches.over(2) && fetches.over(3) && fetches.over(4); }, 8000));
    EXPECT_FALSE(fetches.over(1));
    ASSERT_TRUE(waitUntil([&] { return fetches.over(1) && fetches.over(5) && fetches.over(6); }, 20000));
    id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        if (c.failure.isEmpty()) {
            ASSERT_TRUE(fetches.recognised.count(id)) << fetches.failed[id].toStdString();
            EXPECT_EQ(fetches.recognised[id].kind, PayloadKind::Media);
        } else {
            EXPECT_EQ(fetches.failed[id], c.failure);
        }
    }
    EXPECT_EQ(four.connections(), 2); // the slow name and the dual one, over IPv4
    EXPECT_EQ(six.connections(), 2);
    // The lookup that never ends still runs in Qt's lookup thread until the resolver gives
    // up; the process waits for it, so that nothing of it is left at exit.
    EXPECT_TRUE(waitUntil([] { return net::HostConnector::lookupsUnderWay() == 0; }, 10000));
}
