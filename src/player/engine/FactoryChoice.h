// The factories each new pipeline may plug for a stream type, worked out once per process.
//
// For every new pipeline, playbin lists the registry's decoders and sinks, pairs every
// audio decoder with every audio sink to rank them, and filters the list for each type the
// stream shows: about 7 ms of each tune, spent after the first bytes are in. The answer
// depends only on the type, the registry and the audio output, which are the same for every
// pipeline of the engine, so the engine asks playbin once per type and keeps the answer.
#pragma once

#include <gst/gst.h>

namespace tunivox::engine {

// Makes `playbin`'s decoding take the kept answers; the first pipeline to meet a type asks
// playbin for it. With a fixed audio output, whether an audio decoder suits it is answered
// here too, as playbin would, since playbin's own answer needs what the kept answers skip.
// Call with the audio output set, before the pipeline leaves the NULL state.
void shareFactoryChoice(GstElement* playbin);

// How many answers playbin itself worked out in this process (for tests).
int factoryChoicesWorkedOut();

} // namespace tunivox::engine
