#include "player/engine/PadProbes.h"

#include "player/core/PlayerTrace.h"
#include "player/engine/EngineMessages.h"
#include "player/engine/HeldData.h"

#include <gst/audio/audio.h>

namespace tunivox::engine {

namespace {

// What the audio output's pad probe keeps between calls (one streaming thread).
struct SinkProbe {
    GstElement* sink = nullptr; // the probe lives on its pad, so it outlives the probe
    std::shared_ptr<std::atomic<qint64>> frames;
    int bytesPerFrame = 0;
    bool started = false;
    bool chainPending = true; // a stream began and has not sounded yet
    GstTagList* tags = nullptr;
    ~SinkProbe() {
        if (tags)
            gst_tag_list_unref(tags);
    }
    void post(const char* name, GstStructure* extra = nullptr) {
        GstStructure* s = extra ? extra : gst_structure_new_empty(name);
        gst_element_post_message(sink, gst_message_new_application(GST_OBJECT(sink), s));
    }
    void postTags(const char* name, GstTagList* list) {
        GstTagList* empty = list ? nullptr : gst_tag_list_new_empty();
        GstStructure* s = gst_structure_new(name, "tags", GST_TYPE_TAG_LIST, list ? list : empty, nullptr);
        if (empty)
            gst_tag_list_unref(empty);
        post(name, s);
    }
};

GstPadProbeReturn onSinkData(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* probe = static_cast<SinkProbe*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (probe->bytesPerFrame > 0)
            *probe->frames += static_cast<qint64>(gst_buffer_get_size(buffer)) / probe->bytesPerFrame;
        if (!probe->started) {
            probe->started = true;
            trace::event("first-buffer");
            probe->postTags(message::kStarted, probe->tags);
        } else if (probe->chainPending) {
            probe->postTags(message::kChain, probe->tags);
        }
        if (probe->chainPending && probe->tags) {
            gst_tag_list_unref(probe->tags);
            probe->tags = nullptr;
        }
        probe->chainPending = false;
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_STREAM_START:
        if (probe->started && !probe->chainPending) {
            probe->chainPending = true;
            if (probe->tags) {
                gst_tag_list_unref(probe->tags);
                probe->tags = nullptr;
            }
        }
        break;
    case GST_EVENT_TAG: {
        GstTagList* list = nullptr;
        gst_event_parse_tag(event, &list);
        if (probe->chainPending) {
            if (!probe->tags)
                probe->tags = gst_tag_list_copy(list);
            else
                gst_tag_list_insert(probe->tags, list, GST_TAG_MERGE_REPLACE);
        } else {
            probe->postTags(message::kTags, list);
        }
        break;
    }
    case GST_EVENT_CAPS: {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        GstAudioInfo audio;
        if (gst_audio_info_from_caps(&audio, caps))
            probe->bytesPerFrame = GST_AUDIO_INFO_BPF(&audio);
        break;
    }
    case GST_EVENT_CUSTOM_DOWNSTREAM: {
        const GstStructure* s = gst_event_get_structure(event);
        if (s && gst_structure_has_name(s, message::kIcy)) {
            probe->post(message::kIcy, gst_structure_copy(s));
            return GST_PAD_PROBE_DROP;
        }
        break;
    }
    default:
        break;
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onFeedData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    IcyMarks& marks = **static_cast<std::shared_ptr<IcyMarks>*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const qint64 start = marks.passed;
    marks.passed += static_cast<qint64>(gst_buffer_get_size(buffer));
    for (;;) {
        QByteArray block;
        {
            std::lock_guard lock(marks.mutex);
            if (marks.pending.empty() || marks.pending.front().first > start)
                break;
            block = std::move(marks.pending.front().second);
            marks.pending.pop_front();
        }
        GBytes* bytes = g_bytes_new(block.constData(), static_cast<gsize>(block.size()));
        GstStructure* s = gst_structure_new(message::kIcy, "block", G_TYPE_BYTES, bytes, nullptr);
        g_bytes_unref(bytes);
        gst_pad_push_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, s));
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

void addOutputProbe(GstElement* sink, const std::shared_ptr<std::atomic<qint64>>& frames) {
    auto* probe = new SinkProbe;
    probe->sink = sink;
    probe->frames = frames;
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    if (sinkPad) {
        gst_pad_add_probe(
            sinkPad,
            static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
            &onSinkData, probe, &deleteHeld<SinkProbe>);
        gst_object_unref(sinkPad);
    } else {
        delete probe;
    }
}

void addFeedProbe(GstElement* source, const std::shared_ptr<IcyMarks>& marks) {
    GstPad* pad = gst_element_get_static_pad(source, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &onFeedData, new std::shared_ptr<IcyMarks>(marks),
                      &deleteHeld<std::shared_ptr<IcyMarks>>);
    gst_object_unref(pad);
}

} // namespace tunivox::engine
