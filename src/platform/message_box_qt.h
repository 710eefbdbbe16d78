// The error box of the program's error traps, as a Qt message box: modal, buttons Abort,
// Retry and Ignore with Abort the default, no icon, plain text.
#pragma once

#include "platform/ErrorTrap.h"

class QWidget;

namespace tunivox {

// An ErrorBox that shows a QMessageBox over `parent` (may be null) and waits for the answer.
// Closing the box without a button (Escape, the window's close button) counts as Abort.
ErrorBox messageErrorBox(QWidget* parent);

} // namespace tunivox
