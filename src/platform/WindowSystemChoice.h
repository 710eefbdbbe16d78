// Which of Qt's window systems the program asks for when the user has named none.
//
// A tray program needs two things a Wayland compositor does not give a client: word that
// its window was minimised (so that it can hide into the tray and scroll its caption), and
// the placing of its own pop-ups. On X11 it has both. So where a Wayland session also offers
// an X display (Xwayland, as GNOME, KDE and sway start it), the program runs on X11, with
// native Wayland as the fall-back should the X display not answer; QT_QPA_PLATFORM=wayland
// (or Qt's own -platform argument) still chooses native Wayland.
#pragma once

#include <QByteArray>
#include <functional>

namespace tunivox {

// The value for Qt's -platform argument, or empty to leave Qt's own choice. `environment`
// reads a variable (empty when unset); `platformArgument` is whether the command line
// names a platform already.
QByteArray chosenWindowSystem(const std::function<QByteArray(const char* name)>& environment,
                              bool platformArgument);

// Whether a command line names Qt's platform (-platform or --platform).
bool namesPlatform(int argc, const char* const* argv);

} // namespace tunivox
