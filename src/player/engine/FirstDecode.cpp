#include "player/engine/FirstDecode.h"
#include "player/core/MediaBytes.h"

#include "player/core/Playlist.h"
#include "player/engine/AudioOutput.h"

#include <QByteArray>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <array>
#include <cstring>
#include <utility>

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

// What the source is fed: the type the reader declares for these bytes, and the bytes.
struct Silence {
    QByteArray declared;
    GstBuffer* bytes; // owned until the source takes it
};

void onSourceSetup(GstElement*, GstElement* source, gpointer data) {
    auto* silence = static_cast<Silence*>(data);
    if (!GST_IS_APP_SRC(source) || !silence->bytes)
        return;
    GstCaps* caps = gst_caps_from_string(silence->declared.constData());
    g_object_set(source, "stream-type", GST_APP_STREAM_TYPE_STREAM, "format", GST_FORMAT_BYTES, "caps", caps,
                 nullptr);
    gst_caps_unref(caps);
    gst_app_src_push_buffer(GST_APP_SRC(source), std::exchange(silence->bytes, nullptr));
    gst_app_src_end_of_stream(GST_APP_SRC(source));
}

// The type the reader would declare for these first bytes, as for a stream's.
QByteArray declaredType(GstBuffer* bytes) {
    GstMapInfo map;
    if (!gst_buffer_map(bytes, &map, GST_MAP_READ))
        return {};
    QByteArray declared = decoderCapsFor(
        QByteArrayView(reinterpret_cast<const char*>(map.data), static_cast<qsizetype>(map.size)));
    gst_buffer_unmap(bytes, &map);
    return declared;
}

bool decodeSilence(GstBuffer* bytes) {
    Silence silence{declaredType(bytes), bytes};
    if (silence.declared.isEmpty()) {
        gst_buffer_unref(bytes);
        return false;
    }
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* sink = playbin ? gst_element_factory_make("fakesink", nullptr) : nullptr;
    if (sink)
        g_object_set(sink, "sync", FALSE, nullptr);
    // The engine's output form around no device: playbin's choice of factories depends on
    // that form only, so the answers kept here serve the engine's pipelines too.
    GstElement* volume = nullptr;
    GstElement* output = sink ? wrapAudioSink(sink, &volume) : nullptr;
    if (!output) {
        if (playbin)
            gst_object_unref(gst_object_ref_sink(playbin));
        gst_buffer_unref(bytes);
        return false;
    }
    gst_object_ref_sink(playbin);
    useAudioOutput(playbin, output, volume);
    g_object_set(playbin, "uri", "appsrc://", nullptr);
    g_signal_connect(playbin, "source-setup", G_CALLBACK(&onSourceSetup), &silence);
    bool decoded = false;
    if (gst_element_set_state(playbin, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        GstBus* bus = gst_element_get_bus(playbin);
        // Bounded: a few frames take a few milliseconds; a plugin that hangs must not keep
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
    if (silence.bytes)
        gst_buffer_unref(silence.bytes);
    return decoded;
}

// A tenth of a second of silence, encoded as an Ogg Vorbis stream with the Vorbis plugin's own
// encoder (the plugin that holds the decoder: nothing more is loaded for it). Null when it
// cannot be made.
GstBuffer* oggVorbisSilence(int channels) {
    GstElement* encoder = gst_parse_launch(
        "appsrc name=raw format=time ! vorbisenc ! oggmux ! appsink name=ogg sync=false", nullptr);
    if (!encoder)
        return nullptr;
    GstElement* raw = gst_bin_get_by_name(GST_BIN(encoder), "raw");
    GstElement* ogg = gst_bin_get_by_name(GST_BIN(encoder), "ogg");
    if (raw) {
        GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout",
                                            G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, 44100,
                                            "channels", G_TYPE_INT, channels, nullptr);
        if (channels == 2)
            gst_caps_set_simple(caps, "channel-mask", GST_TYPE_BITMASK, guint64{0x3}, nullptr);
        g_object_set(raw, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    GstBuffer* out = nullptr;
    if (raw && ogg && gst_element_set_state(encoder, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        const gsize bytes = 4410 * sizeof(float) * static_cast<gsize>(channels);
        GstBuffer* pcm = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_memset(pcm, 0, 0, bytes);
        GST_BUFFER_PTS(pcm) = 0;
        GST_BUFFER_DURATION(pcm) = GST_SECOND / 10;
        gst_app_src_push_buffer(GST_APP_SRC(raw), pcm);
        gst_app_src_end_of_stream(GST_APP_SRC(raw));
        out = gst_buffer_new();
        while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(ogg), GST_SECOND)) {
            out = gst_buffer_append(out, gst_buffer_ref(gst_sample_get_buffer(sample)));
            gst_sample_unref(sample);
        }
        if (gst_buffer_get_size(out) == 0)
            gst_clear_buffer(&out);
    }
    gst_element_set_state(encoder, GST_STATE_NULL);
    if (raw)
        gst_object_unref(raw);
    if (ogg)
        gst_object_unref(ogg);
    gst_object_unref(encoder);
    return out;
}

} // namespace

bool decodeFirstSilence() {
    bool decoded = true;
    for (const auto& header : kFrameHeaders)
        decoded = decodeSilence(silentFrames(header)) && decoded;
    return decoded;
}

bool decodeFirstOggSilence() {
    bool decoded = true;
    for (int channels : {2, 1}) {
        GstBuffer* ogg = oggVorbisSilence(channels);
        decoded = ogg && decodeSilence(ogg) && decoded;
    }
    return decoded;
}

} // namespace tunivox::engine
