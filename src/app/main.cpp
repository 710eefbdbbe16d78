// Tivelo Tunivox: a desktop internet-radio player.
#include "app/TunivoxApp.h"
#include "desktop/MprisService.h"
#include "desktop/core/DesktopIdentity.h"
#include "platform/EndingSignals.h"
#include "platform/LibraryNoise.h"
#include "platform/SettingsStore.h"
#include "platform/WindowSystemChoice.h"
#include "platform/notify_icon_qt.h"
#include "player/core/PlayerTrace.h"

#include <QApplication>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char* argv[]) {
#if defined(__GLIBC__)
    // glibc gives each thread that allocates (GStreamer's streaming threads, the network
    // threads) an arena of its own and keeps what is freed there. The program allocates
    // little while it plays, so all threads share one: about 2 MiB less resident while
    // playing. Set before any thread starts.
    mallopt(M_ARENA_MAX, 1);
#endif
    tunivox::quietenLibraryNoise();
    // Given to Qt as its -platform argument rather than through the environment, so that the
    // programs the player starts (the browser for the updates page) make their own choice.
    std::vector<char*> arguments(argv, argv + argc);
    QByteArray windowSystem = tunivox::chosenWindowSystem([](const char* name) { return qgetenv(name); },
                                                          tunivox::namesPlatform(argc, argv));
    char platformOption[] = "-platform";
    if (!windowSystem.isEmpty()) {
        arguments.push_back(platformOption);
        arguments.push_back(windowSystem.data());
    }
    int argumentCount = int(arguments.size());
    arguments.push_back(nullptr);
    QApplication app(argumentCount, arguments.data());
    tunivox::trace::event("app-created");
    tunivox::trace::startHeartbeat(&app);
    QApplication::setApplicationName(QStringLiteral("TiveloTunivox"));
    QApplication::setDesktopFileName(tunivox::desktop::kDesktopId);

    // One program at a time: the program's own bus name (its desktop id) is the token, taken
    // at once; the media-player name follows when its object is on the bus. A second start
    // shows the running program's window (unless it is still on its splash) and ends;
    // without a session bus the program just starts.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (tunivox::claimBusName(bus, tunivox::desktop::kDesktopId) == tunivox::NameClaim::HeldByAnother) {
        tunivox::askRunningToRaise(bus);
        return 0;
    }
    // Whether balloons go to the desktop's notification service: asked now, so that the
    // answer is in before the greeting balloon, which never waits for it.
    tunivox::NotificationServiceWatch::shared();
    // The program ends when its main window is unloaded, not when the splash goes.
    QApplication::setQuitOnLastWindowClosed(false);

    tunivox::IniSettingsStore settings;
    tunivox::TunivoxApp tunivox(settings);
    QObject::connect(&tunivox, &tunivox::TunivoxApp::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // A logout, `kill` or Ctrl-C unloads the program as "&Exit" does.
    tunivox::EndingSignals endingSignals;
    QObject::connect(&endingSignals, &tunivox::EndingSignals::received, &tunivox,
                     &tunivox::TunivoxApp::exitProgram);
    tunivox.start();
    return app.exec();
}
