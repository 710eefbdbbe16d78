// The pointer codes the windows take: the program's own numbers, kept so that every place
// that sets the pointer names the same two.
#pragma once

namespace tunivox {

enum MousePointer { DefaultPointer = 0, Hourglass = 11 };

} // namespace tunivox
