// Window states the window manager should apply when a hidden window is mapped again.
#pragma once

#include <functional>

class QWindow;

namespace tunivox {

// Marks a hidden top-level window as maximised for the window manager before it is mapped,
// so that it is mapped at its maximised size at once. Qt maps a window that it last saw
// minimised before it writes the new state, so the window manager would first map it at
// its normal size (to which it restores a window when it is withdrawn) and only then
// maximise it: two sizes drawn, each in a buffer made anew, for one restore. The normal
// size is kept for un-maximising. Does nothing when the window is shown or not on X11.
void markMaximisedBeforeMap(QWindow* window);

// On Wayland, whether a maximise asked for now must wait until the window is on screen;
// if so, `maximise` runs once it is. A window asked to be maximised before its first frame
// is shown sends that frame at its normal size while the compositor's maximised size is on
// its way, and GNOME's compositor then takes the stale frame's size for the window's own
// and keeps it, maximised in name only. Asked once the first frame is up, the maximise is
// one configure with one size. False on other platforms and for a window already shown.
bool maximiseOnceExposed(QWindow* window, std::function<void()> maximise);

// On Wayland, whether a shown window may be in the compositor's minimised state: shown and
// on screen to the program, but not the active window. A compositor never tells a client it
// minimised its window, and a client cannot unminimise one; it can only map it anew.
bool mayBeMinimisedByCompositor(const QWindow* window);

} // namespace tunivox
