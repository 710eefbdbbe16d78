// The audio output of a pipeline: the chosen sink with the player's volume element in front
// of it, in one bin.
#pragma once

#include <atomic>
#include <gst/gst.h>
#include <memory>

namespace tunivox::engine {

// The sink is TUNIVOX_AUDIO_SINK (a GStreamer bin description) when set and usable, else
// autoaudiosink, which falls back to a silent stand-in without a device; `silent` is set
// (and, from autoaudiosink, a silent-output message posted on the bus) when the output
// plays nothing. `*volumeOut` is the volume element, left alone if the output has none
// (then playbin's own volume is to be used). Null: no output could be made.
GstElement* makeAudioOutput(const std::shared_ptr<std::atomic<bool>>& silent, GstElement** volumeOut);

// The output's form around a given sink (takes it): the volume element in front of it, in
// one bin; the sink alone when no volume element can be made. playbin's choice of factories
// depends on this form, not on the sink in it.
GstElement* wrapAudioSink(GstElement* sink, GstElement** volumeOut);

// Gives `playbin` the output (takes it) and what goes with it: playbin's own soft volume
// only where the output has no volume element, and the factory choices kept for that form
// of output. Before the pipeline leaves the NULL state.
void useAudioOutput(GstElement* playbin, GstElement* output, GstElement* volume);

} // namespace tunivox::engine
