// Pad probes, run on GStreamer's streaming threads, that turn what passes through a
// pipeline into application messages on its bus (EngineMessages.h), so that they reach the
// GUI thread through the engine's one bus dispatch, in stream order.
#pragma once

#include "player/engine/AppSrcFeed.h"

#include <QtGlobal>
#include <atomic>
#include <gst/gst.h>
#include <memory>

namespace tunivox::engine {

// On the audio output's sink pad: counts the frames that reach it into `frames`, and posts
// the stream's own events: first buffer, new Ogg chain (each with the tags that came
// before it), tags in the middle of a stream, and each ICY block as its audio arrives.
void addOutputProbe(GstElement* sink, const std::shared_ptr<std::atomic<qint64>>& frames);

// On the appsrc's pad: puts each ICY block into the stream, as an event, right before the
// audio that followed it, so that it travels through the decoder with that audio.
void addFeedProbe(GstElement* source, const std::shared_ptr<IcyMarks>& marks);

} // namespace tunivox::engine
