// A C++ value handed to GLib or GStreamer as callback data, and the destroy notify that
// deletes it when the callback is removed.
#pragma once

#include <glib-object.h>

namespace tunivox::engine {

template <typename T> void deleteHeld(gpointer data) {
    delete static_cast<T*>(data);
}
template <typename T> void deleteHeldClosure(gpointer data, GClosure*) {
    delete static_cast<T*>(data);
}

} // namespace tunivox::engine
