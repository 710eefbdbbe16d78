#include "player/engine/PadProbes.h"

#include "player/core/PlayerTrace.h"
#include "player/engine/EngineMessages.h"
#include "player/engine/HeldData.h"

#include <cstdlib>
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
    int rate = 0;
    GstSegment segment; // the stream's, as it came to the output
    bool hasSegment = false;
    gint64 shifted = 0;                              // by keepOnTime since that segment
    GstClockTime expectedNext = GST_CLOCK_TIME_NONE; // the running time the next buffer should have
    ~SinkProbe() {
        if (tags)
            gst_tag_list_unref(tags);
    }
    // The message takes over the structure, `extra` included. When `extra` is given, `name` goes
    // unused and the structure keeps its own.
    void post(const char* name, GstStructure* extra = nullptr) {
        GstStructure* s = extra ? extra : gst_structure_new_empty(name);
        gst_element_post_message(sink, gst_message_new_application(GST_OBJECT(sink), s));
    }
    // A null list is sent as an empty one, so the "tags" field is there either way. The structure
    // keeps its own hold on the list, and the caller's reference stays the caller's.
    void postTags(const char* name, GstTagList* list) {
        GstTagList* empty = list ? nullptr : gst_tag_list_new_empty();
        GstStructure* s = gst_structure_new(name, "tags", GST_TYPE_TAG_LIST, list ? list : empty, nullptr);
        if (empty)
            gst_tag_list_unref(empty);
        post(name, s);
    }
};

// The stream is kept on the output's time, so that audio is neither held back nor played
// the moment it comes, at the pad upstream of the output (its offset, which the next
// buffer's segment carries):
// - audio that comes later than the output's clock, after the output ran dry (the network
//   stalled, then the stream came back: the same connection, or a fresh one spliced into
//   the same feed), would stay that late for good: each piece played the moment it comes,
//   the output never with audio in hand again (and a device sink may drop late samples);
//   its running time is moved on by its lateness, so that what comes faster than real
//   time builds a lead again;
// - a stream whose own time jumps forward (a fresh connection joined past a gap: Ogg's
//   granule positions tell the gap) would make the output wait out what is missing; the
//   jump is taken out, this buffer's time at once, the rest through the offset.
constexpr GstClockTime kOffTime = 250 * GST_MSECOND;

void keepOnTime(GstPad* pad, SinkProbe& probe, GstPadProbeInfo* info) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!probe.hasSegment || !GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    guint64 at = gst_segment_to_running_time(&probe.segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (at == GST_CLOCK_TIME_NONE)
        return;
    at += static_cast<guint64>(probe.shifted);
    gint64 shift = 0;
    if (probe.expectedNext != GST_CLOCK_TIME_NONE && at > probe.expectedNext + kOffTime &&
        GST_BUFFER_PTS(buffer) >= at - probe.expectedNext) {
        shift = -static_cast<gint64>(at - probe.expectedNext);
    } else if (GstClock* clock = gst_element_get_clock(probe.sink)) {
        const GstClockTime now = gst_clock_get_time(clock);
        gst_object_unref(clock);
        const GstClockTime base = gst_element_get_base_time(probe.sink);
        if (now > base && now - base >= at + kOffTime)
            shift = static_cast<gint64>(now - base - at);
    }
    if (shift != 0) {
        if (GstPad* upstream = gst_pad_get_peer(pad)) {
            gst_pad_set_offset(upstream, gst_pad_get_offset(upstream) + shift);
            gst_object_unref(upstream);
            probe.shifted += shift; // until that segment comes
            at = static_cast<guint64>(static_cast<gint64>(at) + shift);
            if (shift < 0) {
                buffer = gst_buffer_make_writable(buffer);
                GST_BUFFER_PTS(buffer) =
                    static_cast<GstClockTime>(static_cast<gint64>(GST_BUFFER_PTS(buffer)) + shift);
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
            }
            trace::event(QStringLiteral("output-%1 %2")
                             .arg(shift > 0 ? "late" : "jumped")
                             .arg(std::abs(shift) / gint64(GST_MSECOND)));
        }
    }
    GstClockTime duration = GST_BUFFER_DURATION(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(duration) && probe.bytesPerFrame > 0 && probe.rate > 0)
        duration = gst_util_uint64_scale(gst_buffer_get_size(buffer) / probe.bytesPerFrame, GST_SECOND,
                                         static_cast<guint64>(probe.rate));
    probe.expectedNext = GST_CLOCK_TIME_IS_VALID(duration) ? at + duration : GST_CLOCK_TIME_NONE;
}

GstPadProbeReturn onSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* probe = static_cast<SinkProbe*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        if (probe->started)
            keepOnTime(pad, *probe, info);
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
    case GST_EVENT_SEGMENT: {
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        gst_segment_copy_into(segment, &probe->segment);
        probe->hasSegment = segment->format == GST_FORMAT_TIME;
        probe->shifted = 0;
        probe->expectedNext = GST_CLOCK_TIME_NONE;
        break;
    }
    case GST_EVENT_CAPS: {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        GstAudioInfo audio;
        if (gst_audio_info_from_caps(&audio, caps)) {
            probe->bytesPerFrame = GST_AUDIO_INFO_BPF(&audio);
            probe->rate = GST_AUDIO_INFO_RATE(&audio);
        }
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
    // Position of this buffer's first byte. A mark is due once it lies at or before it: with
    // 4096-byte buffers, a mark at 5000 is passed over at 4096 and goes out ahead of the buffer at
    // 8192.
    const qint64 start = marks.passed;
    marks.passed += static_cast<qint64>(gst_buffer_get_size(buffer));
    for (;;) {
        QByteArray block;
        {
            // Held for the queue alone and released before the push, which runs downstream event
            // handling on this thread.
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
    // Without a static "sink" pad no probe is placed: its state is freed here, and nothing is
    // counted or posted.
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
    // The probe holds a shared_ptr of its own, which keeps the marks alive until it is removed.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &onFeedData, new std::shared_ptr<IcyMarks>(marks),
                      &deleteHeld<std::shared_ptr<IcyMarks>>);
    gst_object_unref(pad);
}

} // namespace tunivox::engine
