/*
 * Builds the element a playbin plays into and hands it over. The sink is chosen first, then
 * wrapped behind a volume element, and whether that element exists decides playbin's flags. The
 * shared `silent` flag may be set while the sink is made or only later, when autoaudiosink picks
 * its child.
 */
#include "player/engine/AudioOutput.h"

#include "player/core/PlayerTrace.h"
#include "player/engine/EngineMessages.h"
#include "player/engine/FactoryChoice.h"
#include "player/engine/GstRuntime.h"
#include "player/engine/HeldData.h"

#include <QByteArray>
#include <QString>

namespace tunivox::engine {

namespace {

void onSilentFallback(GstBin* bin, GstElement* element, gpointer data) {
    if (!isFactory(element, "fakesink"))
        return;
    g_object_set(element, "sync", TRUE, nullptr); // keep real time, as a device would
    (*static_cast<std::shared_ptr<std::atomic<bool>>*>(data))->store(true);
    gst_element_post_message(
        GST_ELEMENT(bin),
        gst_message_new_application(GST_OBJECT(bin), gst_structure_new_empty(message::kSilent)));
}

GstElement* makeSink(const std::shared_ptr<std::atomic<bool>>& silent) {
    const QByteArray description = qgetenv("TUNIVOX_AUDIO_SINK");
    if (!description.isEmpty()) {
        GError* error = nullptr;
        // TRUE ghosts the description's unlinked pads onto the bin, giving it the sink pad that
        // volume links to.
        GstElement* bin = gst_parse_bin_from_description(description.constData(), TRUE, &error);
        if (bin)
            return bin;
        trace::event(
            QStringLiteral("audio-sink-unusable %1").arg(QString::fromUtf8(error ? error->message : "")));
        g_clear_error(&error);
    }
    GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (sink) {
        // Connected before any state change, because autoaudiosink picks its child on the way from
        // NULL to READY. The handler has its own heap-held shared_ptr, so the flag outlives the
        // caller's copy.
        g_signal_connect_data(sink, "element-added", G_CALLBACK(&onSilentFallback),
                              new std::shared_ptr<std::atomic<bool>>(silent),
                              &deleteHeldClosure<std::shared_ptr<std::atomic<bool>>>, GConnectFlags(0));
        return sink;
    }
    sink = gst_element_factory_make("fakesink", nullptr);
    if (sink) {
        g_object_set(sink, "sync", TRUE, nullptr);
        silent->store(true);
    }
    return sink;
}

} // namespace

// playbin's own soft volume is not used: its volume element is never freed, one more leaked
// with every pipeline.
GstElement* makeAudioOutput(const std::shared_ptr<std::atomic<bool>>& silent, GstElement** volumeOut) {
    GstElement* sink = makeSink(silent);
    return sink ? wrapAudioSink(sink, volumeOut) : nullptr;
}

GstElement* wrapAudioSink(GstElement* sink, GstElement** volumeOut) {
    GstElement* volume = gst_element_factory_make("volume", nullptr);
    if (!volume)
        return sink;
    GstElement* bin = gst_bin_new("tunivox-output");
    // The bin takes over both floating references, so from here dropping the bin frees the sink
    // too.
    gst_bin_add_many(GST_BIN(bin), volume, sink, nullptr);
    GstPad* target = gst_element_get_static_pad(volume, "sink");
    if (!gst_element_link(volume, sink) || !target ||
        !gst_element_add_pad(bin, gst_ghost_pad_new("sink", target))) {
        if (target)
            gst_object_unref(target);
        // The new bin's reference is still floating: ref_sink claims it so that unref can destroy
        // the bin.
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    gst_object_unref(target);
    *volumeOut = volume;
    return bin;
}

void useAudioOutput(GstElement* playbin, GstElement* output, GstElement* volume) {
    gst_util_set_object_arg(G_OBJECT(playbin), "flags", volume ? "audio" : "audio+soft-volume");
    g_object_set(playbin, "audio-sink", output, nullptr);
    // Comes last because it reads "audio-sink" and "flags" back from playbin.
    shareFactoryChoice(playbin);
}

} // namespace tunivox::engine
