#include "FirstDecode.h"

#include "FactoryChoice.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <array>
#include <cstring>

namespace tunivox::engine {

namespace {

// MPEG-1 Layer III, 128 kbit/s, 44.1 kHz, no CRC; stereo, then mono. A frame whose side
// information is all zeros holds no coded samples: it decodes to silence. A parsed stream's
// rate and channels are part of its type, and the choice of factories is kept per type: most
// stations send 44.1 kHz stereo, some (and the demo relay) mono.
using FrameHeader = std::array<unsigned char, 4>;
constexpr std::array<FrameHeader, 2> kFrameHeaders{{{0xFF, 0xFB, 0x90, 0x00}, {0xFF, 0xFB, 0x90, 0xC0}}};
constexpr gsize kFrameBytes = 417; // 144 * 128000 / 44100
constexpr int kFrames = 8;         // the parser wants a run of frames before it trusts one

GstBuffer* silentFrames(const FrameHeader& header) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kFrameBytes * kFrames, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    std::memset(map.data, 0, map.size);
    for (int i = 0; i < kFrames; ++i)
        std::memcpy(map.data + i * kFrameBytes, header.data(), header.size());
    gst_buffer_unmap(buffer, &map);
    return buffer;
}

void onSourceSetup(GstElement*, GstElement* source, gpointer header) {
    if (!GST_IS_APP_SRC(source))
        return;
    GstCaps* caps = gst_caps_from_string("audio/mpeg, mpegversion=(int)1"); // as the reader declares MP3
    g_object_set(source, "stream-type", GST_APP_STREAM_TYPE_STREAM, "format", GST_FORMAT_BYTES, "caps", caps,
                 nullptr);
    gst_caps_unref(caps);
    gst_app_src_push_buffer(GST_APP_SRC(source), silentFrames(*static_cast<const FrameHeader*>(header)));
    gst_app_src_end_of_stream(GST_APP_SRC(source));
}

// The engine's audio output is a bin of its own around a volume and the sink: playbin's
// choice of factories depends on that form only, so the answers kept here serve it too.
GstElement* silentOutput() {
    GstElement* volume = gst_element_factory_make("volume", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!volume || !sink) {
        if (volume)
            gst_object_unref(gst_object_ref_sink(volume));
        if (sink)
            gst_object_unref(gst_object_ref_sink(sink));
        return nullptr;
    }
    g_object_set(sink, "sync", FALSE, nullptr);
    GstElement* bin = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(bin), volume, sink, nullptr);
    GstPad* target = gst_element_get_static_pad(volume, "sink");
    const bool made =
        gst_element_link(volume, sink) && gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
    gst_object_unref(target);
    if (!made) {
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    return bin;
}

} // namespace

namespace {

bool decodeSilence(const FrameHeader& header) {
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* output = playbin ? silentOutput() : nullptr;
    if (!output) {
        if (playbin)
            gst_object_unref(gst_object_ref_sink(playbin));
        return false;
    }
    gst_object_ref_sink(playbin);
    gst_util_set_object_arg(G_OBJECT(playbin), "flags", "audio");
    g_object_set(playbin, "audio-sink", output, "uri", "appsrc://", nullptr);
    shareFactoryChoice(playbin);
    g_signal_connect(playbin, "source-setup", G_CALLBACK(&onSourceSetup), const_cast<FrameHeader*>(&header));
    bool decoded = false;
    if (gst_element_set_state(playbin, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        GstBus* bus = gst_element_get_bus(playbin);
        // Bounded: eight frames take a few milliseconds; a plugin that hangs must not keep
        // the engine's helper thread.
        GstMessage* end = gst_bus_timed_pop_filtered(
            bus, GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        decoded = end && GST_MESSAGE_TYPE(end) == GST_MESSAGE_EOS;
        if (end)
            gst_message_unref(end);
        gst_object_unref(bus);
    }
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return decoded;
}

} // namespace

bool decodeFirstSilence() {
    bool decoded = true;
    for (const auto& header : kFrameHeaders)
        decoded = decodeSilence(header) && decoded;
    return decoded;
}

} // namespace tunivox::engine
