// Tivelo Tunivox: a desktop internet-radio player.
#include "SettingsStore.h"
#include "TunivoxApp.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TiveloTunivox"));
    QApplication::setDesktopFileName(QStringLiteral("tivelotunivox"));
    // The program ends when its main window is unloaded, not when the splash goes.
    QApplication::setQuitOnLastWindowClosed(false);

    tunivox::IniSettingsStore settings;
    tunivox::TunivoxApp tunivox(settings);
    QObject::connect(&tunivox, &tunivox::TunivoxApp::finished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    tunivox.start();
    return app.exec();
}
