#include "platform/WindowSystemChoice.h"

#include <cstring>

namespace tunivox {

QByteArray chosenWindowSystem(const std::function<QByteArray(const char*)>& environment,
                              bool platformArgument) {
    if (platformArgument || !environment("QT_QPA_PLATFORM").isEmpty())
        return {};
    if (environment("WAYLAND_DISPLAY").isEmpty() || environment("DISPLAY").isEmpty())
        return {};
    // Qt tries the names in turn: Wayland only if the X display cannot be opened.
    return QByteArrayLiteral("xcb;wayland");
}

bool namesPlatform(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

} // namespace tunivox
