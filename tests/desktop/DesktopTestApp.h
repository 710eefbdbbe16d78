// One widget application for the whole desktop test program (offscreen under ctest).
#pragma once

#include <QApplication>

namespace tunivox::desktoptest {

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "desktop_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace tunivox::desktoptest
