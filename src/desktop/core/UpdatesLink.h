// The updates button: opens the product's updates page in the user's web browser.
#pragma once

#include <QString>

namespace tunivox {

// The maker's site followed by "/tivelotunivox/updates.htm".
QString updatesPageAddress();

// Hands the address to the desktop's URL opener as a new process and goes on without
// waiting. Only an http or https address is opened. True when the opener was started;
// the caller need not look: a failure changes nothing.
bool OpenUpdatesPage();

} // namespace tunivox
