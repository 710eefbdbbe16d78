// What the tray tests against a real notification area share: a private X server and session
// bus started for the test program (and ended with it, even if it dies), a wait that lets the
// event loop run, and a recorder of the tray component's events.
#pragma once

#include "desktop/core/clsTray.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <string>
#include <sys/prctl.h>
#include <vector>

namespace tunivox::test {

template <typename Done> bool waitFor(Done done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct RecordedTrayEvents : clsTrayEvents {
    std::vector<std::string> raised;
    void DoubleClick(int16_t& b) override { raised.push_back("DoubleClick" + std::to_string(b)); }
    void MouseDown(int16_t& b) override { raised.push_back("MouseDown" + std::to_string(b)); }
    void MouseUp(int16_t& b) override { raised.push_back("MouseUp" + std::to_string(b)); }
    void BalloonTimeout() override { raised.push_back("BalloonTimeout"); }
    void BalloonClicked() override { raised.push_back("BalloonClicked"); }
    void BalloonShow() override { raised.push_back("BalloonShow"); }
    void BalloonHide() override { raised.push_back("BalloonHide"); }
    bool has(const std::string& e) const {
        return std::find(raised.begin(), raised.end(), e) != raised.end();
    }
};

class PrivateDesktop {
public:
    // The tools missing from the machine, empty when all are there.
    static QString missing(std::initializer_list<const char*> tools) {
        QString names;
        for (const char* tool : tools)
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                names += QString::fromLatin1(tool) + u' ';
        return names;
    }

    // Starts the X server and the bus and points this process at them (xcb, a runtime folder
    // of its own, no desktop named); false when either did not start.
    bool start() {
        for (QProcess* p : {&m_xvfb, &m_bus})
            dieWithTest(*p);
        m_xvfb.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
        const QByteArray display = firstLine(m_xvfb);
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                    QStringLiteral("--print-address=1")});
        m_busAddress = firstLine(m_bus);
        if (display.isEmpty() || m_busAddress.isEmpty())
            return false;
        qputenv("DISPLAY", ":" + display);
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        qunsetenv("XDG_CURRENT_DESKTOP"); // no desktop's own tray rules
        return true;
    }

    QString busAddress() const { return QString::fromUtf8(m_busAddress); }

    // Ends `others` (started by the test on this desktop), then the bus and the X server.
    void stop(std::initializer_list<QProcess*> others = {}) {
        for (QProcess* p : others)
            end(*p);
        end(m_bus);
        end(m_xvfb);
    }

    static void dieWithTest(QProcess& process) {
        process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }

private:
    static QByteArray firstLine(QProcess& process) {
        QDeadlineTimer deadline(10000);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(100);
        return process.readLine().trimmed();
    }
    static void end(QProcess& process) {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished(3000);
    }

    QProcess m_xvfb, m_bus;
    QTemporaryDir m_runtime;
    QByteArray m_busAddress;
};

} // namespace tunivox::test
