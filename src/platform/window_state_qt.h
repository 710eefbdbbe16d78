// Window states the window manager should apply when a hidden window is mapped again.
#pragma once

class QWindow;

namespace tunivox {

// Marks a hidden top-level window as maximised for the window manager before it is mapped,
// so that it is mapped at its maximised size at once. Qt maps a window that it last saw
// minimised before it writes the new state, so the window manager would first map it at
// its normal size (to which it restores a window when it is withdrawn) and only then
// maximise it: two sizes drawn, each in a buffer made anew, for one restore. The normal
// size is kept for un-maximising. Does nothing when the window is shown or not on X11.
void markMaximisedBeforeMap(QWindow* window);

} // namespace tunivox
