// GStreamer's tag lists as plain values, for attributesFromTags() (StreamTags.h).
#pragma once

#include "player/core/StreamTags.h"

#include <gst/gst.h>
#include <vector>

namespace tunivox::engine {

// Each tag by its GStreamer name, each value as text: strings trimmed, dates as ISO 8601
// (a date alone as its year), pictures and values without a text form empty. Null: none.
std::vector<StreamTag> readTags(const GstTagList* tags);

} // namespace tunivox::engine
