// Streaming servers that nobody here wrote, run by a test: each in a scratch folder of its
// own (its configuration, its audio, its log), listening on 127.0.0.1 only, killed when the
// test ends and also when the test process dies. Programs that refuse to run as root run as
// nobody when the test is root (through setpriv, which also keeps the death signal).
//
//   ScratchFolder folder;                         // readable by nobody
//   folder.write("server.conf", config);
//   ServerProcess server("liquidsoap", folder, Privilege::Nobody);
//   ASSERT_TRUE(server.start({folder.path("server.liq")}, port)) << server.failure().toStdString();
//   server.stop();                                // killed at once, like a crash
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace tunivox::test {

// A temporary folder the servers may read (and whose "home" they may write), removed at
// the end of the test.
class ScratchFolder {
public:
    ScratchFolder();
    bool isValid() const { return m_dir.isValid(); }
    QString path(const QString& name = {}) const;
    // Writes a file, readable by every user.
    bool write(const QString& name, const QByteArray& bytes);
    // A folder of its own that the unprivileged user may write (its HOME).
    QString home() const { return path(QStringLiteral("home")); }

private:
    QTemporaryDir m_dir;
};

enum class Privilege { AsIs, Nobody };

// Whether `program` is installed; otherwise the reason to print when its cases are skipped.
QString missingProgram(const QString& program);

class ServerProcess {
public:
    ServerProcess(QString program, const ScratchFolder& folder, Privilege privilege = Privilege::AsIs);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the program; with a port, also waits until it listens on 127.0.0.1:port
    // (without connecting to it, so that a server that takes one listener keeps it).
    bool start(const QStringList& arguments, quint16 port = 0, int timeoutMs = 20000);
    bool waitListening(quint16 port, int timeoutMs);
    // Kills it at once, as a crash: every connection drops.
    void stop();
    bool isRunning() const;
    QString failure() const { return m_failure; }
    // The end of the program's output (its log in the scratch folder), for a failure's message.
    QString logTail() const;

private:
    QString m_program;
    const ScratchFolder& m_folder;
    Privilege m_privilege;
    QString m_logPath;
    std::unique_ptr<QProcess> m_process;
    QString m_failure;
};

} // namespace tunivox::test
