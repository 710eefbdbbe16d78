// SIGTERM, SIGINT and SIGHUP (a logout, `kill`, Ctrl-C in a terminal) as a Qt signal on the
// GUI thread, so that the program can unload the way its "Exit" command does instead of
// dying where it stands. The handler only writes the signal's number to a pipe; a socket
// notifier reads it in the event loop.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace tunivox {

class EndingSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers. A signal that was ignored when the program started (SIGINT for a
    // job started in the background, SIGHUP under nohup) stays ignored. One instance at a time.
    explicit EndingSignals(QObject* parent = nullptr);
    // Puts the handlers back as they were.
    ~EndingSignals() override;

signals:
    void received(int signalNumber);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tunivox
