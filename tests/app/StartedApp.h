// Shared set-up for tests that start the program's main window: one QApplication for the
// test program, both hosts pointed at a closed loopback port (nothing is ever fetched).
#pragma once

#include <QApplication>

inline QApplication* testApplication() {
    static int argc = 1;
    static char name[] = "tunivox_test";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        qputenv("TUNIVOX_RELAY", "http://127.0.0.1:9");
        qputenv("TUNIVOX_SITE", "http://127.0.0.1:9");
        auto* app = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return app;
    }();
    return instance;
}
