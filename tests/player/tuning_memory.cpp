// Resident memory over many tunings of one player between two live streams on 127.0.0.1, to
// tell memory the program still holds (the heap in use grows) from memory the allocator keeps
// after it was freed (the heap in use stays flat while the resident set grows). Not part of
// the test command: `bash scripts/soak-tunings.sh` builds and runs it.
//
//   tuning_memory [--tunings N] [--every K] [--arenas N] [--trim-each] [--stations A B]
//
// --arenas: glibc's M_ARENA_MAX, 1 as in the program (0 leaves glibc's default);
// --trim-each: malloc_trim(0) after every tuning, to see what the allocator would give back;
// --stations: two addresses on 127.0.0.1 to tune between instead of the tool's own streams.
#include "HostileHttpServer.h"
#include "PlayerTestApp.h"
#include "TestAudio.h"
#include "player/MPlayer.h"

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <malloc.h>

using namespace tunivox;
using enum tunivox::PlayState;
using namespace tunivox::test;

namespace {

long statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toLong();
    return 0;
}

void sample(const char* label, long tunings) {
    const struct mallinfo2 heap = mallinfo2();
    std::printf("%-14s %6ld tunings  rss %8.1f MiB  heap in use %8.1f MiB  kept free %7.1f MiB  "
                "mmapped %6.1f MiB  threads %3ld\n",
                label, tunings, statusKb("VmRSS:") / 1024.0, heap.uordblks / 1048576.0,
                heap.fordblks / 1048576.0, heap.hblkhd / 1048576.0, statusKb("Threads:"));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    long tunings = 400;
    long every = 50;
    int arenas = 1;
    bool trimEach = false;
    QStringList given;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--tunings" && hasValue)
            tunings = std::atol(argv[++i]);
        else if (arg == "--every" && hasValue)
            every = std::max(1L, std::atol(argv[++i]));
        else if (arg == "--arenas" && hasValue)
            arenas = std::atoi(argv[++i]);
        else if (arg == "--trim-each")
            trimEach = true;
        else if (arg == "--stations" && i + 2 < argc && QByteArray(argv[i + 1]).startsWith("http://127.") &&
                 QByteArray(argv[i + 2]).startsWith("http://127.")) {
            given << QString::fromLocal8Bit(argv[i + 1]) << QString::fromLocal8Bit(argv[i + 2]);
            i += 2;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--tunings N] [--every K] [--arenas N] [--trim-each] [--stations A B]\n",
                         argv[0]);
            return 2;
        }
    }
    if (arenas > 0)
        mallopt(M_ARENA_MAX, arenas); // before any thread starts, as the program does
    qputenv("TUNIVOX_AUDIO_SINK", kTestSink);
    QApplication app(argc, argv);

    // Two live MP3 stations, each sent at its own pace for as long as it is listened to.
    const QByteArray audio = TestAudio::make(QStringLiteral("mp3"), 4, 440, {}, 44100, 128);
    if (audio.isEmpty()) {
        std::fprintf(stderr, "no test audio (ffmpeg missing?)\n");
        return 1;
    }
    HostileHttpServer server;
    const auto live = [audio](HostileHttpServer::Connection& c) {
        if (!c.send(HostileHttpServer::head("HTTP/1.0 200 OK", {"Content-Type: audio/mpeg"})))
            return;
        while (c.sendPaced(audio, 128000 / 8)) {
        }
    };
    server.route(QStringLiteral("/a.mp3"), live);
    server.route(QStringLiteral("/b.mp3"), live);
    const QStringList stations = given.isEmpty() ? QStringList{server.url(QStringLiteral("/a.mp3")),
                                                               server.url(QStringLiteral("/b.mp3"))}
                                                 : given;

    MPlayer player;
    player.show(); // painted as in the program: its transport bar's icons too
    long missed = 0;
    const auto tune = [&](long n) {
        player.setURL(stations[n % 2]);
        if (!waitUntil([&] { return player.playState() == Playing; }, 20000))
            ++missed;
        if (trimEach)
            malloc_trim(0);
    };
    tune(0); // the first pipeline loads GStreamer's plugins
    sample("first", 1);
    for (long n = 1; n <= tunings; ++n) {
        tune(n);
        if (n % every == 0)
            sample("tuned", n + 1);
    }
    player.setURL(QString());
    waitUntil([] { return false; }, 3000); // the last pipelines are reaped
    sample("stopped", tunings + 1);
    malloc_trim(0);
    sample("malloc_trim", tunings + 1);
    std::printf("missed %ld of %ld tunings\n", missed, tunings + 1);
    return missed == 0 ? 0 : 1;
}
