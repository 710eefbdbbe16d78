// The Icecast test fixture: see IcecastFixture.h.
#include "IcecastFixture.h"

#include "TestAudio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunivox::test {

namespace {

using Clock = std::chrono::steady_clock;

// A timeout here bounds each single call, not a whole exchange: 2500 ms becomes 2 s and 500000 µs.
// Passing 0 would switch the timeout off and let calls block for ever.
void setTimeouts(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Gives back a connected blocking socket that the caller must close, or -1 with nothing left open.
int connectLoopback(quint16 port, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    // Set before connecting, since on Linux the send timeout bounds connect() too.
    setTimeouts(fd, timeoutMs);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send() may take only part of the data, so this goes on from where the last call stopped. False
// covers an error and a timeout alike, and some bytes may have gone out by then.
bool sendAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the whole test process.
        const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// One blocking HTTP/1.0 request; the whole answer (head and body), empty on failure.
QByteArray httpGet(quint16 port, const QByteArray& target, const QByteArray& basicAuth = {}) {
    const int fd = connectLoopback(port, 3000);
    if (fd < 0)
        return {};
    QByteArray request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: tunivox-test\r\n";
    if (!basicAuth.isEmpty())
        request += "Authorization: Basic " + basicAuth.toBase64() + "\r\n";
    request += "\r\n";
    // The end of the answer is the server closing the connection, so this suits only finite
    // bodies, not a live mount. A timeout between two reads ends the loop as well, and what has
    // arrived until then is returned.
    QByteArray answer;
    if (sendAll(fd, request.constData(), request.size())) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, n);
    }
    ::close(fd);
    return answer;
}

// Binding to port 0 makes the kernel choose a free port, and getsockname() reads back which one.
// The socket is closed before returning, so the port is not reserved. 0 means that none could be
// had, which startOnce() checks for.
quint16 anyFreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace

quint16 freeLoopbackPort() {
    return anyFreePort();
}

bool listensOnLoopback(quint16 port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return true; // cannot tell: let the connection find out
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    constexpr char kListen[] = "0A";
    for (const QByteArray& line : table.readAll().split('\n')) {
        // simplified() folds the column padding into single spaces, so that field 1 is the local
        // address and field 3 the socket state. The size check skips the empty last line.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == kListen)
            return true;
    }
    return false;
}

// Twelve bytes are just enough for "HTTP/1.0 200", and MSG_WAITALL gathers them even if they come
// in pieces. An "ICY 200 OK" line does not pass, since its first twelve bytes do not end in "
// 200". Closing right after that drops the body unread.
bool answersOk(quint16 port, const QByteArray& path) {
    const int fd = connectLoopback(port, 2000);
    if (fd < 0)
        return false;
    const QByteArray ask = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    char status[16] = {};
    const bool ok = sendAll(fd, ask.constData(), ask.size()) && ::recv(fd, status, 12, MSG_WAITALL) == 12;
    ::close(fd);
    return ok && QByteArray(status, 12).endsWith(" 200");
}

// ---------------------------------------------------------------- IcecastServer

IcecastServer::IcecastServer(int burstBytes) : m_port(anyFreePort()), m_burstBytes(burstBytes) {}

// Runs before the members go, so Icecast has ended by the time m_dir deletes its folder.
IcecastServer::~IcecastServer() {
    stop();
}

// The path goes in last, so a percent escape in it, such as %20, is not mistaken for a
// placeholder. It has to bring its own leading slash.
QString IcecastServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QString IcecastServer::webroot() const {
    return m_dir.filePath(QStringLiteral("web"));
}

// Read from disk at each call, so it also works after stop(); empty while there is no log yet.
QByteArray IcecastServer::accessLog() const {
    QFile file(m_dir.filePath(QStringLiteral("log/access.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Called for every start attempt, so the file follows the present port and relay settings. On
// failure m_error holds the reason.
bool IcecastServer::writeConfig() {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const bool root = ::geteuid() == 0;
    QDir(m_dir.path()).mkpath(QStringLiteral("web"));
    QDir(m_dir.path()).mkpath(QStringLiteral("log"));
    // QTemporaryDir creates its folder for the owner alone; as nobody, Icecast could not even
    // enter it.
    makeReadableByAll(m_dir.path());
    makeReadableByAll(webroot());
    const QString log = m_dir.filePath(QStringLiteral("log"));
    if (root) {
        // Icecast writes its logs as nobody.
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody:nogroup"), log});
    }
    QString adminroot = QStringLiteral("/usr/share/icecast2/admin");
    // Each arg() call fills the lowest numbers still left, so the order of the calls must follow
    // the numbering: %1, then %2 to %4, %5, %6 to %10, and %11 last. The relay block has
    // placeholders of its own, which are filled before it is put in as %11. It is empty when no
    // origin is set.
    const QString config =
        QStringLiteral(
            "<icecast>\n"
            "  <location>test</location><admin>test@localhost</admin>\n"
            "  <limits><clients>100</clients><sources>20</sources><queue-size>524288</queue-size>\n"
            "    <client-timeout>30</client-timeout><header-timeout>15</header-timeout>\n"
            "    <source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>\n"
            "    <burst-size>%1</burst-size></limits>\n"
            "  <authentication><source-password>%2</source-password><relay-password>%2</relay-password>\n"
            "    <admin-user>%3</admin-user><admin-password>%4</admin-password></authentication>\n"
            "  <hostname>127.0.0.1</hostname>\n"
            "  <listen-socket><port>%5</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
            "  %11<mount type=\"default\"><charset>UTF-8</charset></mount>\n"
            "  <fileserve>1</fileserve>\n"
            "  "
            "<paths><basedir>%6</basedir><logdir>%7</logdir><webroot>%8</webroot><adminroot>%9</adminroot></"
            "paths>\n"
            "  "
            "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></"
            "logging>\n"
            "  <security><chroot>0</chroot>%10</security>\n"
            "</icecast>\n")
            .arg(m_burstBytes)
            .arg(QString::fromLatin1(kSourcePassword), QString::fromLatin1(kAdminUser),
                 QString::fromLatin1(kAdminPassword))
            .arg(m_port)
            .arg(m_dir.path(), log, webroot(), adminroot,
                 root ? QStringLiteral("<changeowner><user>nobody</user><group>nogroup</group></changeowner>")
                      : QString())
            .arg(m_originPort == 0 ? QString()
                                   : QStringLiteral("<master-server>127.0.0.1</master-server>"
                                                    "<master-server-port>%1</master-server-port>"
                                                    "<master-update-interval>%2</master-update-interval>"
                                                    "<master-password>%3</master-password>"
                                                    "<relays-on-demand>0</relays-on-demand>\n")
                                         .arg(m_originPort)
                                         .arg(m_originIntervalSeconds)
                                         .arg(QString::fromLatin1(kSourcePassword)));
    QFile file(m_dir.filePath(QStringLiteral("icecast.xml")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config.toUtf8()) < 0) {
        m_error = QStringLiteral("cannot write the configuration");
        return false;
    }
    // Closing flushes the buffered text, so Icecast finds a whole file when it starts.
    file.close();
    makeReadableByAll(file.fileName());
    return true;
}

// Copies the origin's port as it is now. Start the origin first: its first start may still move to
// another port, and this server would keep asking at the old one.
void IcecastServer::relayAllMountsOf(const IcecastServer& origin, int intervalSeconds) {
    m_originPort = origin.port();
    m_originIntervalSeconds = intervalSeconds;
}

bool IcecastServer::start() {
    if (isRunning())
        return true;
    // A free port is free only when asked: another process may bind it before Icecast does,
    // and Icecast then ends. A first start tries again on a fresh port; a restart keeps its
    // port, since what it tests is listeners coming back to it.
    const int attempts = m_hasAnswered ? 1 : 3;
    // Any failure uses up an attempt, not just a taken port, and lastError() then tells of the
    // last one.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0)
            m_port = anyFreePort();
        if (startOnce()) {
            m_hasAnswered = true;
            return true;
        }
    }
    return false;
}

// One attempt on the present m_port. Each failure leaves a reason in m_error and no process in
// m_process, so start() can simply call again.
bool IcecastServer::startOnce() {
    if (m_port == 0) {
        m_error = QStringLiteral("no free port");
        return false;
    }
    if (!writeConfig())
        return false;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("icecast2"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("icecast2 is not installed");
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Sent to a file so that logTail() can quote it; appending keeps the output of earlier
    // attempts and restarts.
    m_process->setStandardOutputFile(m_dir.filePath(QStringLiteral("icecast.out")), QIODevice::Append);
    m_process->start(program, {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("icecast.xml"))});
    if (!m_process->waitForStarted(5000)) {
        m_error = QStringLiteral("icecast2 did not start: ") + m_process->errorString();
        m_process.reset();
        return false;
    }
    // Generous: a relay that relays another may take a while to listen on a busy machine.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Each pass waits up to 30 ms for the process to end, then probes it. Any HTTP status counts
    // as an answer, even a 404, since the probe's path need not exist.
    while (Clock::now() < deadline) {
        // Waiting on the process, not sleeping: QProcess learns only while it waits or runs
        // an event loop that Icecast has ended (as it does at once when its port is taken).
        if (m_process->waitForFinished(30) || m_process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("icecast2 ended: ") + logTail();
            m_process.reset();
            return false;
        }
        // Connecting only once something listens: a connection to a free port of the
        // ephemeral range can be given that very port as its own and connect to itself,
        // holding the port that Icecast is about to bind.
        if (listensOnLoopback(m_port) && httpGet(m_port, "/tunivox-probe").startsWith("HTTP/"))
            return true;
    }
    m_error = QStringLiteral("icecast2 did not answer on port %1: ").arg(m_port) + logTail();
    stop();
    return false;
}

// Takes the last 1500 bytes of each file and skips one that cannot be opened, as when Icecast
// ended before writing a log.
QString IcecastServer::logTail() const {
    QString tail;
    for (const QString& name : {QStringLiteral("icecast.out"), QStringLiteral("log/error.log")}) {
        QFile file(m_dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            tail += QStringLiteral("\n[%1] ").arg(name) + QString::fromUtf8(file.readAll().right(1500));
    }
    return tail;
}

// Does nothing when no process is held, so it may be called repeatedly. The port, configuration
// and webroot stay, which lets start() bring the same server back.
void IcecastServer::stop() {
    if (!m_process)
        return;
    m_process->kill(); // at once, like a crash: listeners see the connection drop
    m_process->waitForFinished(5000);
    m_process.reset();
}

bool IcecastServer::isRunning() const {
    return m_process && m_process->state() == QProcess::Running;
}

// The path must not begin with a slash, because QDir::filePath() hands an absolute path back
// unchanged.
bool IcecastServer::putFile(const QString& relativePath, const QByteArray& bytes) {
    const QString path = QDir(webroot()).filePath(relativePath);
    const QString folder = QFileInfo(path).absolutePath();
    QDir().mkpath(folder);
    // Every folder between the file and the webroot must be open to Icecast's user: for
    // "a/b/list.asx" this handles a/b, then a. The webroot itself is done by writeConfig().
    for (QString dir = folder; dir.startsWith(webroot()) && dir != webroot();
         dir = QFileInfo(dir).absolutePath())
        makeReadableByAll(dir);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    makeReadableByAll(path);
    return true;
}

bool IcecastServer::updateMetadata(const QString& mount, const QString& song) {
    // Encoding keeps a title in one parameter: "Rock & Roll" is sent as Rock%20%26%20Roll, where a
    // bare & would end the song value.
    const QByteArray target = "/admin/metadata?mount=" + QUrl::toPercentEncoding(mount) +
                              "&mode=updinfo&song=" + QUrl::toPercentEncoding(song) + "&charset=UTF-8";
    const QByteArray answer = httpGet(m_port, target, QByteArray(kAdminUser) + ':' + kAdminPassword);
    return answer.startsWith("HTTP/1.0 200") || answer.startsWith("HTTP/1.1 200");
}

// Finds the count in the XML of Icecast's admin answer. Without a match, be it no connection, a
// refusal or an unknown mount, the result is -1, so 0 does mean an empty mount.
int IcecastServer::listeners(const QString& mount) {
    const QByteArray answer = httpGet(m_port, "/admin/listclients?mount=" + QUrl::toPercentEncoding(mount),
                                      QByteArray(kAdminUser) + ':' + kAdminPassword);
    static const QRegularExpression count(QStringLiteral("<Listeners>(\\d+)</Listeners>"),
                                          QRegularExpression::CaseInsensitiveOption);
    const auto match = count.match(QString::fromUtf8(answer));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// ---------------------------------------------------------------- IcecastSource

IcecastSource::IcecastSource(const IcecastServer& server, QString mount, QByteArray contentType,
                             QByteArray data, double secondsPerLoop, QString name)
    : m_port(server.port()), m_mount(std::move(mount)), m_contentType(std::move(contentType)),
      m_data(std::move(data)), m_seconds(secondsPerLoop), m_name(std::move(name)) {}

// The thread uses this object and must be joined first; destroying a joinable std::thread ends the
// program.
IcecastSource::~IcecastSource() {
    stop();
}

bool IcecastSource::start(int timeoutMs) {
    // Makes a restart possible: the old thread and socket are gone before new ones are made. It
    // also raises m_stop, which is why the flag is cleared only afterwards.
    stop();
    m_stop = false;
    // run() divides by the seconds and takes a remainder by the data's size, so neither may be
    // zero.
    if (m_data.isEmpty() || m_seconds <= 0)
        return false;
    // The timeout stays on the socket for the feeding too: a send that stalls for that long ends
    // run().
    m_socket = connectLoopback(m_port, timeoutMs);
    if (m_socket < 0)
        return false;
    QByteArray head = "PUT " + m_mount.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                      "Authorization: Basic " +
                      (QByteArray("source:") + IcecastServer::kSourcePassword).toBase64() + "\r\n" +
                      "Content-Type: " + m_contentType + "\r\nIce-Public: 0\r\n";
    if (!m_name.isEmpty())
        head += "Ice-Name: " + m_name.toUtf8() + "\r\n";
    head += "\r\n";
    QByteArray answer;
    if (sendAll(m_socket, head.constData(), head.size())) {
        char buffer[512];
        // The answer's head may arrive in pieces, so this reads up to the blank line that ends it.
        // No audio is sent before the 200.
        while (!answer.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            answer.append(buffer, n);
        }
    }
    if (!answer.startsWith("HTTP/1.0 200") && !answer.startsWith("HTTP/1.1 200")) {
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    // Set before the thread starts; the other way round, it could overwrite the false that run()
    // stores when its first send fails.
    m_connected = true;
    m_thread = std::thread([this] { run(); });
    // Icecast takes the source before its listeners can have it: wait until they can.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each probe is itself a short listener on the mount, and may therefore appear in Icecast's
    // access log.
    while (Clock::now() < deadline) {
        if (answersOk(m_port, m_mount.toUtf8()))
            return true;
        ::usleep(20 * 1000);
    }
    stop();
    return false;
}

// The order matters: flag, join, close. Closing first could let the descriptor's number go to
// another socket while run() still writes to it. The join can last as long as a blocked send, up
// to the socket's timeout. A thread that ended by itself is joined here as well.
void IcecastSource::stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
    m_connected = false;
}

// Sends at the data's own rate, half a second ahead, so that Icecast never runs dry.
void IcecastSource::run() {
    // For 160000 bytes in 4 s the rate is 40000 bytes a second and a chunk 2000 bytes, a twentieth
    // of a second. At 8000 a second that would be 400, so the floor of 512 applies.
    const double bytesPerSecond = m_data.size() / m_seconds;
    const auto begin = Clock::now();
    qint64 sent = 0;
    qsizetype position = 0;
    const qsizetype chunk = std::max<qsizetype>(512, static_cast<qsizetype>(bytesPerSecond / 20));
    while (!m_stop) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        // At 40000 bytes a second, 20000 are due at once, sent as ten chunks without a pause.
        // Measuring from the beginning, not from the last send, lets a delayed thread catch up
        // instead of falling behind for good.
        const double due = (elapsed + 0.5) * bytesPerSecond;
        if (sent >= due) {
            ::usleep(20 * 1000);
            continue;
        }
        // The last chunk of a loop is cut at the end of the data: 5000 bytes go out as 2000, 2000
        // and 1000, then position returns to 0. No byte is skipped or repeated at the seam, while
        // sent keeps counting across loops.
        const qsizetype n = std::min(chunk, m_data.size() - position);
        if (!sendAll(m_socket, m_data.constData() + position, n)) {
            // Shows through isConnected() that the feed has ended; the socket stays open until
            // stop() closes it.
            m_connected = false;
            return;
        }
        sent += n;
        position = (position + n) % m_data.size();
    }
}

} // namespace tunivox::test
