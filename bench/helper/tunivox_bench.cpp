// Benchmark helper: the program's media player (MPlayer) in a window-less process, driven
// line by line from standard input so that the benchmark can time it exactly like the
// players it is compared with.
//
// An address given as the only argument is tuned at once (a cold start).
// Commands (one per line): "tune <address>", "prepare <address>" (as a keyboard selection
// that rests does: the address got ready, nothing asked of its stream), "press <address>"
// (as a press on a row does: its stream asked for too, nothing played), "standby <address>
// <ms>" (as the program does from its start: a spare connection to that server kept that
// long), "stop", "quit".
// Replies on standard output, one line each, flushed at once:
//   "BENCH <monotonic ms> ready" once the player exists,
//   "BENCH <monotonic ms> tune <address>" just before the address is handed over,
//   "BENCH <monotonic ms> state <n>" on every play-state change,
//   "BENCH <monotonic ms> title <name>" on every new current item.
// With TUNIVOX_TRACE set, the player's own trace lines go to standard error.
#include "player/MPlayer.h"

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

double monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void reply(const QString& text) {
    std::printf("BENCH %.3f %s\n", monotonicMs(), text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tunivox::MPlayer player;
    player.setUiMode(QStringLiteral("none"));
    player.setErrorDialogsEnabled(false);
    QObject::connect(&player, &tunivox::MPlayer::PlayStateChange,
                     [](int state) { reply(QStringLiteral("state %1").arg(state)); });
    QObject::connect(&player, &tunivox::MPlayer::CurrentItemChange,
                     [](const QString& name) { reply(QStringLiteral("title %1").arg(name)); });

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) { // no more commands: keep playing until stopped
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const QString line = QString::fromUtf8(pending.data(), static_cast<qsizetype>(end)).trimmed();
            pending.erase(0, end + 1);
            if (line.startsWith(QLatin1String("tune "))) {
                const QString url = line.mid(5).trimmed();
                reply(QStringLiteral("tune %1").arg(url));
                player.setURL(url);
            } else if (line.startsWith(QLatin1String("prepare "))) {
                player.prepare(line.mid(8).trimmed());
            } else if (line.startsWith(QLatin1String("press "))) {
                player.prepare(line.mid(6).trimmed(), true);
            } else if (line.startsWith(QLatin1String("standby "))) {
                const QStringList words = line.mid(8).split(QLatin1Char(' '), Qt::SkipEmptyParts);
                if (words.size() == 2)
                    player.standBy(words.at(0), words.at(1).toInt());
            } else if (line == QLatin1String("stop")) {
                player.controls().stop();
            } else if (line == QLatin1String("quit")) {
                app.quit();
            }
        }
    });
    reply(QStringLiteral("ready"));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1) {
        reply(QStringLiteral("tune %1").arg(args.at(1)));
        player.setURL(args.at(1));
    }
    return app.exec();
}
