// Keeps the sound and font libraries' own complaints off the user's terminal: on a machine
// without a sound device the audio libraries print errors on every tune, while the program
// already says once, in its status line, that it plays silently. TUNIVOX_VERBOSE=1 in the
// environment leaves them as they are.
#pragma once

namespace tunivox {

// Call first thing in main, before any library starts.
void quietenLibraryNoise();

// alsa-lib's errors: loads the library (about 0.3 MiB, for good) to set its handler. For the
// audio engine to call when something other than GStreamer's ALSA plugin, which sets a
// handler of its own, may load alsa-lib. Safe from any thread.
void quietenSoundLibrary();

} // namespace tunivox
