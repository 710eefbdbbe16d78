#pragma once

namespace tunivox::engine {

// Decodes a few silent MP3 frames, stereo and mono, through pipelines built as the engine
// builds its own, into no device, so that what a process does only on its first decode is
// done before the first stream's bytes come in. Blocks for the few milliseconds that takes;
// false when either could not be decoded to its end.
bool decodeFirstSilence();

// The same for Ogg Vorbis, stereo and mono: a tenth of a second of silence, encoded for the
// purpose. For a process's first Ogg stream, once its headers declare Ogg.
bool decodeFirstOggSilence();

} // namespace tunivox::engine
