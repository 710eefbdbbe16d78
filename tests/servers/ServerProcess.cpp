// Outside servers for the tests: see ServerProcess.h.
#include "ServerProcess.h"

#include "IcecastFixture.h"
#include "PlayerTestApp.h"
#include "TestAudio.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tunivox::test {

namespace {

// Decides both whether home is handed to nobody and whether start() goes through setpriv. An
// ordinary user can do neither, so the server then runs as that user, who owns the folder.
bool runningAsRoot() {
    return ::geteuid() == 0;
}

} // namespace

ScratchFolder::ScratchFolder() {
    if (!m_dir.isValid())
        return;
    // QTemporaryDir creates its folder for the owner alone; a server running as nobody could not
    // enter it otherwise.
    makeReadableByAll(m_dir.path());
    QDir(m_dir.path()).mkpath(QStringLiteral("home"));
    makeReadableByAll(home());
    // The same user and group that start() gives to setpriv, so a server run as nobody can write
    // its HOME.
    if (runningAsRoot())
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody:nogroup"), home()});
}

QString ScratchFolder::path(const QString& name) const {
    return name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
}

bool ScratchFolder::write(const QString& name, const QByteArray& bytes) {
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    makeReadableByAll(file.fileName());
    return true;
}

// An empty result means installed.
QString missingProgram(const QString& program) {
    if (!QStandardPaths::findExecutable(program).isEmpty())
        return {};
    return QStringLiteral("%1 is not installed (scripts/install-deps.sh --test installs it)").arg(program);
}

// The folder is kept by reference and must outlive this object. The log path reads m_program,
// since `program` has been moved from by then, and so relies on m_program being declared before
// m_logPath.
ServerProcess::ServerProcess(QString program, const ScratchFolder& folder, Privilege privilege)
    : m_program(std::move(program)), m_folder(folder), m_privilege(privilege),
      m_logPath(folder.path(m_program + QStringLiteral(".log"))) {}

ServerProcess::~ServerProcess() {
    stop();
}

bool ServerProcess::start(const QStringList& arguments, quint16 port, int timeoutMs) {
    stop();
    m_failure.clear();
    const QString executable = QStandardPaths::findExecutable(m_program);
    if (executable.isEmpty()) {
        m_failure = missingProgram(m_program);
        return false;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    // Appending keeps the output from before a restart, so logTail() may still show lines of an
    // earlier run.
    m_process->setStandardOutputFile(m_logPath, QIODevice::Append);
    m_process->setWorkingDirectory(m_folder.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_folder.home());
    // The test's own GStreamer log is not the server's (liquidsoap loads GStreamer too).
    for (const QString& name : environment.keys())
        if (name.startsWith(QStringLiteral("GST_DEBUG")))
            environment.remove(name);
    m_process->setProcessEnvironment(environment);
    // A server must not outlive the test, even one killed by CTest's time-out.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    if (m_privilege == Privilege::Nobody && runningAsRoot()) {
        // A change of user clears the death signal: setpriv sets it again after the change.
        m_process->start(QStringLiteral("setpriv"),
                         QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--pdeathsig",
                                     "KILL", "--", executable} +
                             arguments);
    } else {
        m_process->start(executable, arguments);
    }
    // This only proves that the executable was launched, which under Privilege::Nobody as root is
    // setpriv; a server that exits right after shows up in waitListening().
    if (!m_process->waitForStarted(10000)) {
        m_failure = m_program + QStringLiteral(" did not start: ") + m_process->errorString();
        m_process.reset();
        return false;
    }
    // With port 0 nothing is known yet about the server being ready: IcecastFed, for one, then
    // waits for its mount itself.
    return port == 0 || waitListening(port, timeoutMs);
}

bool ServerProcess::waitListening(quint16 port, int timeoutMs) {
    // The event loop keeps turning meanwhile: a player under test goes on with its own
    // timers (its tries to reconnect) while a server restarts, as it would in real life.
    bool ended = false;
    // The wait also ends when the process dies, so a server that rejects its configuration fails
    // at once instead of using up the time-out.
    const bool listening = waitUntil(
        [&] {
            // Tested before the port, so a port answered by some other process does not count once
            // this server is gone.
            ended = !isRunning();
            return ended || listensOnLoopback(port);
        },
        timeoutMs);
    if (listening && !ended)
        return true;
    m_failure = ended ? m_program + QStringLiteral(" ended: ") + logTail()
                      : QStringLiteral("%1 did not listen on port %2: ").arg(m_program).arg(port) + logTail();
    return false;
}

void ServerProcess::stop() {
    if (!m_process)
        return;
    m_process->kill();
    // Waiting for the exit lets the next start() bind the same port.
    m_process->waitForFinished(10000);
    m_process.reset();
}

bool ServerProcess::isRunning() const {
    return m_process && m_process->state() == QProcess::Running;
}

QString ServerProcess::logTail() const {
    QFile log(m_logPath);
    // The last 2000 bytes, or the whole log if shorter; empty if it cannot be opened.
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll().right(2000)) : QString();
}

} // namespace tunivox::test
