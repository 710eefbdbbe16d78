// Keeps the sound and font libraries' own complaints off the user's terminal: on a machine
// without a sound device the audio libraries print errors on every tune, while the program
// already says once, in its status line, that it plays silently. TUNIVOX_VERBOSE=1 in the
// environment leaves them as they are.
#pragma once

namespace tunivox {

// Call first thing in main, before any library starts.
void quietenLibraryNoise();

} // namespace tunivox
