// The window pictures are compiled into the ui library; a static library's resources
// must be registered once before use.
#pragma once

namespace tunivox {
void initUiResources();
}
