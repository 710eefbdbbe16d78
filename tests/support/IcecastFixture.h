// A real Icecast 2 server for tests, on 127.0.0.1 and a free port, with a private
// configuration, a webroot to put files in, and source clients that feed live mounts at
// real-time pace. Test audio to feed them: TestAudio.h.
//
//   IcecastServer server;                    // nothing runs yet
//   ASSERT_TRUE(server.start()) << server.lastError();
//   server.putFile("list.asx", bytes);       // served at server.url("/list.asx")
//   IcecastSource source(server, "/live.mp3", "audio/mpeg", TestAudio::make("mp3", 4));
//   ASSERT_TRUE(source.start());             // the mount is up once this returns
//   server.updateMetadata("/live.mp3", "Artist - Title");   // ICY StreamTitle
//
// When run as root, Icecast drops to nobody:nogroup (it refuses to run as root), so the
// fixture's folder is made readable and its log folder writable for that user.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <memory>
#include <thread>

class QProcess;

namespace tunivox::test {

// A port on 127.0.0.1 that nothing listens on (at the time of asking).
quint16 freeLoopbackPort();
// Whether a socket listens on 127.0.0.1:port (the kernel's table of TCP sockets): asks
// without connecting, so a server that takes one listener only keeps it for the player.
bool listensOnLoopback(quint16 port);
// Whether a GET of `path` on 127.0.0.1:port is answered 200 (only the status line is read,
// so a live mount's endless body does not hold it).
bool answersOk(quint16 port, const QByteArray& path);

class IcecastServer {
public:
    static constexpr const char* kSourcePassword = "tunivox-source";
    static constexpr const char* kAdminUser = "admin";
    static constexpr const char* kAdminPassword = "tunivox-admin";

    // burstBytes: how much recent audio a new listener gets at once (Icecast's burst-size).
    explicit IcecastServer(int burstBytes = 32768);
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // Makes this server an edge that relays every mount of `origin` (as the origin lists them,
    // looked up every `intervalSeconds`). Takes effect on the next start().
    void relayAllMountsOf(const IcecastServer& origin, int intervalSeconds = 1);

    // Starts Icecast and waits until it answers. Once it has answered, every later start uses
    // the same port; a first start that fails moves to a fresh port and tries again.
    bool start();
    // Stops it at once, dropping every listener and source.
    void stop();
    bool isRunning() const;
    QString lastError() const { return m_error; }

    quint16 port() const { return m_port; }
    QString url(const QString& path) const; // "http://127.0.0.1:<port>" + path
    QString webroot() const;
    // What Icecast's access log holds so far (a line per request, written as it ends).
    QByteArray accessLog() const;
    // Writes a file under the webroot (folders made as needed), readable by Icecast.
    bool putFile(const QString& relativePath, const QByteArray& bytes);
    // Sets a live mount's title (ICY StreamTitle) through Icecast's admin interface.
    bool updateMetadata(const QString& mount, const QString& song);
    // The number of listeners Icecast counts on a mount (-1 when it cannot tell).
    int listeners(const QString& mount);

private:
    bool writeConfig();
    bool startOnce();
    QString logTail() const; // the ends of Icecast's output and error log, for a failure
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    bool m_hasAnswered = false;
    int m_burstBytes;
    quint16 m_originPort = 0;
    int m_originIntervalSeconds = 1;
    QString m_error;
};

// A source client feeding one live mount: it sends `data` over and over at the pace of
// `secondsPerLoop`. For Ogg, concatenated files with different comments make a chained
// stream, one chain per song.
class IcecastSource {
public:
    IcecastSource(const IcecastServer& server, QString mount, QByteArray contentType, QByteArray data,
                  double secondsPerLoop, QString name = {});
    ~IcecastSource();
    IcecastSource(const IcecastSource&) = delete;
    IcecastSource& operator=(const IcecastSource&) = delete;

    // Connects and waits until Icecast has taken the mount; then feeds it on a thread.
    bool start(int timeoutMs = 5000);
    void stop();
    bool isConnected() const { return m_connected; }

private:
    void run();
    quint16 m_port;
    QString m_mount;
    QByteArray m_contentType;
    QByteArray m_data;
    double m_seconds;
    QString m_name;
    int m_socket = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_connected{false};
    std::thread m_thread;
};

} // namespace tunivox::test
