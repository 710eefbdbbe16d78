// The ending signals' handler and the pipe it writes to.
#include "platform/EndingSignals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tunivox {

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGINT, SIGHUP};

// Read end, then write end; -1 means not open. They are globals because a signal handler gets no
// object pointer.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[kEndingSignals.size()];
bool g_installed[kEndingSignals.size()] = {};

extern "C" void onEndingSignal(int signalNumber) {
    // The write may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
    errno = savedErrno;
}

} // namespace

EndingSignals::EndingSignals(QObject* parent) : QObject(parent) {
    // Non-blocking, so a full pipe cannot hang the handler; without a pipe no handler is installed
    // and the signals keep their previous effect.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &EndingSignals::readPipe);

    for (size_t i = 0; i < kEndingSignals.size(); ++i) {
        struct sigaction current {};
        if (::sigaction(kEndingSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = &onEndingSignal;
        sigemptyset(&action.sa_mask);
        // Restartable system calls that the signal interrupts resume instead of failing with
        // EINTR.
        action.sa_flags = SA_RESTART;
        g_installed[i] = ::sigaction(kEndingSignals[i], &action, &g_previous[i]) == 0;
    }
}

EndingSignals::~EndingSignals() {
    // Handlers go back before the pipe is closed, or a late signal would write to a closed
    // descriptor.
    for (size_t i = 0; i < kEndingSignals.size(); ++i) {
        if (g_installed[i])
            ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
    m_notifier.reset();
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void EndingSignals::readPipe() {
    unsigned char numbers[16];
    // Takes up to 16 signals; any left keep the pipe readable, so the notifier fires again. A
    // failed read gives -1 and emits nothing.
    const ssize_t count = ::read(g_pipe[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < count; ++i)
        emit received(numbers[i]);
}

} // namespace tunivox
