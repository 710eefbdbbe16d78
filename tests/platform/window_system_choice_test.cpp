// The window system asked for when the user named none: X11 through Xwayland where a
// Wayland session also has an X display, otherwise whatever Qt chooses.
#include "platform/WindowSystemChoice.h"

#include <QHash>
#include <gtest/gtest.h>

using namespace tunivox;

namespace {

struct Case {
    const char* what;
    QHash<QByteArray, QByteArray> environment;
    bool platformArgument;
    QByteArray expected;
};

} // namespace

TEST(WindowSystemChoice, XwaylandWhereTheSessionHasBothAndNothingWasChosen) {
    const Case cases[] = {
        {"GNOME Wayland session",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         false,
         "xcb;wayland"},
        {"Wayland without Xwayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, ""},
        {"X11 session", {{"DISPLAY", ":0"}}, false, ""},
        {"no display at all", {}, false, ""},
        {"the user asked for Wayland",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
         false,
         ""},
        {"-platform on the command line", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true, ""},
    };
    for (const Case& c : cases) {
        const auto environment = [&c](const char* name) { return c.environment.value(name); };
        EXPECT_EQ(chosenWindowSystem(environment, c.platformArgument), c.expected) << c.what;
    }
}

TEST(WindowSystemChoice, APlatformOnTheCommandLineIsSeenInEitherSpelling) {
    const char* none[] = {"TiveloTunivox", "-style", "fusion"};
    const char* single[] = {"TiveloTunivox", "-platform", "wayland"};
    const char* doubled[] = {"TiveloTunivox", "--platform", "xcb"};
    EXPECT_FALSE(namesPlatform(3, none));
    EXPECT_TRUE(namesPlatform(3, single));
    EXPECT_TRUE(namesPlatform(3, doubled));
    // The program's own name is never taken for an argument.
    const char* named[] = {"-platform"};
    EXPECT_FALSE(namesPlatform(1, named));
}
