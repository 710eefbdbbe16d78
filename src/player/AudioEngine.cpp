// The GStreamer engine: see AudioEngine.h. Everything GStreamer lives in this file.
//
// Lifetimes and threads, where the risk is:
// - Each pipeline has a BusRelay. The bus sync handler (streaming threads) takes every
//   message and posts it as a queued call to the engine; the relay's mutex keeps the
//   engine from going away while a message is being posted, and the generation number
//   lets the dispatch ignore messages of a pipeline that has since been replaced.
// - The audio output's pad probe (a streaming thread) turns the stream's own events
//   (first buffer, new Ogg chain, tags, ICY marks) into application messages on the bus,
//   so they reach the GUI thread through the same single dispatch, in stream order.
// - The feed holds a reference to the appsrc, and the appsrc's callbacks hold the feed:
//   close() breaks that cycle on every path that retires a pipeline.
#include "AudioEngine.h"

#include "PlayerTrace.h"
#include "StreamTags.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/audio/streamvolume.h>
#include <gst/gst.h>
#include <mutex>
#include <thread>

namespace tunivox {

namespace {

constexpr guint64 kFeedMaxBytes = 1024 * 1024;

std::atomic<int> g_pipelinesAlive{0};

void onPipelineFreed(gpointer, GObject*) {
    --g_pipelinesAlive;
}

// MP3 is decoded by mpg123 where it is installed: it ties in rank with the libav decoder,
// which would win by name and bring in the whole of libav (about 30 MiB resident and
// 50 ms more before the first tune sounds). GST_PLUGIN_FEATURE_RANK still decides if set.
void preferLeanDecoders() {
    if (qEnvironmentVariableIsSet("GST_PLUGIN_FEATURE_RANK"))
        return;
    if (GstPluginFeature* mpg123 = gst_registry_lookup_feature(gst_registry_get(), "mpg123audiodec")) {
        gst_plugin_feature_set_rank(mpg123, GST_RANK_PRIMARY);
        gst_object_unref(mpg123);
    }
}

void ensureGstInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        preferLeanDecoders();
    });
}

// The engine's background thread: shuts retired pipelines down (set to NULL, then
// dropped), one after the other, off the GUI thread; and warms GStreamer up first.
class Reaper {
public:
    Reaper() : m_thread([this] { run(); }) {}
    ~Reaper() {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    void retire(GstElement* pipeline) {
        post([pipeline] {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        });
    }
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_quit = false;
    std::thread m_thread; // last: starts once the members above exist
};

// Loads the plugins a first tune needs and lets the audio output find its device, so
// that the first tune does not wait for either. AAC's decoder (libav) is left to the
// streams that need it: loading it costs more memory than all of these together.
void warmUp() {
    ensureGstInitialised();
    static const char* const kElements[] = {
        "playbin",        "uridecodebin",  "decodebin", "typefind", "appsrc",   "mpegaudioparse",
        "mpg123audiodec", "oggdemux",      "vorbisdec", "opusdec",  "id3demux", "aacparse",
        "audioconvert",   "audioresample", "volume",    "queue",    "fakesink",
    };
    for (const char* name : kElements) {
        if (GstElement* element = gst_element_factory_make(name, nullptr))
            gst_object_unref(gst_object_ref_sink(element));
    }
    if (qEnvironmentVariableIsEmpty("TUNIVOX_AUDIO_SINK")) {
        if (GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr)) {
            gst_object_ref_sink(sink);
            gst_element_set_state(sink, GST_STATE_READY);
            gst_element_set_state(sink, GST_STATE_NULL);
            gst_object_unref(sink);
        }
    }
    trace::event("engine-warm");
}

// ICY metadata blocks waiting for their place in the byte stream.
struct IcyMarks {
    std::mutex mutex;
    std::deque<std::pair<qint64, QByteArray>> pending; // (bytes before it, block)
    qint64 passed = 0; // bytes that have left the appsrc; streaming thread only
};

class AppSrcFeed final : public StreamFeed {
public:
    explicit AppSrcFeed(std::function<void()> wantMore) : m_wantMore(std::move(wantMore)) {}
    ~AppSrcFeed() override { close(); }

    const std::shared_ptr<IcyMarks> marks = std::make_shared<IcyMarks>();

    void attach(GstAppSrc* src) {
        std::lock_guard lock(m_mutex);
        if (m_closed || m_src)
            return;
        m_src = GST_APP_SRC(gst_object_ref(src));
        applyCapsLocked();
        for (const QByteArray& bytes : m_early)
            pushLocked(bytes);
        m_early.clear();
        if (m_finished)
            gst_app_src_end_of_stream(m_src);
    }
    void close() {
        GstAppSrc* src = nullptr;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            m_wantMore = nullptr;
            std::swap(src, m_src);
            m_early.clear();
        }
        if (src)
            gst_object_unref(src);
    }
    bool used() const {
        std::lock_guard lock(m_mutex);
        return m_offset > 0 || m_finished;
    }
    void setWantMore(std::function<void()> wantMore) {
        std::lock_guard lock(m_mutex);
        m_wantMore = std::move(wantMore);
    }
    // appsrc's need-data: its queue ran dry.
    void needData() {
        std::function<void()> call;
        {
            std::lock_guard lock(m_mutex);
            if (!m_full)
                return;
            m_full = false;
            call = m_wantMore;
        }
        if (call)
            call();
    }

    bool push(const QByteArray& bytes) override {
        std::lock_guard lock(m_mutex);
        if (m_closed || bytes.isEmpty())
            return !m_closed;
        m_offset += bytes.size();
        if (!m_src) {
            m_early.push_back(bytes);
            return true;
        }
        return pushLocked(bytes);
    }
    void pushIcyMetadata(const QByteArray& block) override {
        std::lock_guard lock(m_mutex);
        std::lock_guard marksLock(marks->mutex);
        marks->pending.emplace_back(m_offset, block);
    }
    void finish() override {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        if (m_src)
            gst_app_src_end_of_stream(m_src);
    }
    void setDecoderCaps(const QByteArray& caps) override {
        std::lock_guard lock(m_mutex);
        m_caps = caps;
        applyCapsLocked();
    }

private:
    // Fixed caps on the appsrc spare decodebin its type search (set before the first byte).
    void applyCapsLocked() {
        if (!m_src || m_srcFed)
            return;
        GstCaps* caps = m_caps.isEmpty() ? nullptr : gst_caps_from_string(m_caps.constData());
        gst_app_src_set_caps(m_src, caps);
        if (caps)
            gst_caps_unref(caps);
    }

    bool pushLocked(const QByteArray& bytes) {
        GstBuffer* buffer = gst_buffer_new_memdup(bytes.constData(), static_cast<gsize>(bytes.size()));
        gst_app_src_push_buffer(m_src, buffer); // takes the buffer
        m_srcFed = true;
        const bool room = gst_app_src_get_current_level_bytes(m_src) < kFeedMaxBytes;
        if (!room)
            m_full = true;
        return room;
    }

    mutable std::mutex m_mutex;
    GstAppSrc* m_src = nullptr;
    std::function<void()> m_wantMore;
    std::vector<QByteArray> m_early; // pushed before the appsrc existed
    QByteArray m_caps;
    bool m_srcFed = false; // the appsrc has had bytes: its caps stay
    qint64 m_offset = 0;
    bool m_closed = false;
    bool m_finished = false;
    bool m_full = false;
};

template <typename T> void deleteHeld(gpointer data) {
    delete static_cast<T*>(data);
}
template <typename T> void deleteHeldClosure(gpointer data, GClosure*) {
    delete static_cast<T*>(data);
}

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
            probe->postTags("tunivox-started", probe->tags);
        } else if (probe->chainPending) {
            probe->postTags("tunivox-chain", probe->tags);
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
            probe->postTags("tunivox-tags", list);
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
        if (s && gst_structure_has_name(s, "tunivox-icy")) {
            probe->post("tunivox-icy", gst_structure_copy(s));
            return GST_PAD_PROBE_DROP;
        }
        break;
    }
    default:
        break;
    }
    return GST_PAD_PROBE_OK;
}

// On the appsrc's pad: puts each ICY block into the stream, as an event, right before the
// audio that followed it, so that it travels through the decoder with that audio.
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
        GstStructure* s = gst_structure_new("tunivox-icy", "block", G_TYPE_BYTES, bytes, nullptr);
        g_bytes_unref(bytes);
        gst_pad_push_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM, s));
    }
    return GST_PAD_PROBE_OK;
}

QString valueText(const GValue* value) {
    const GType type = G_VALUE_TYPE(value);
    if (G_VALUE_HOLDS_STRING(value))
        return QString::fromUtf8(g_value_get_string(value)).trimmed();
    if (type == GST_TYPE_DATE_TIME) {
        auto* dateTime = static_cast<GstDateTime*>(g_value_get_boxed(value));
        gchar* text = dateTime ? gst_date_time_to_iso8601_string(dateTime) : nullptr;
        const QString result = QString::fromUtf8(text);
        g_free(text);
        return result;
    }
    if (type == G_TYPE_DATE) {
        auto* date = static_cast<GDate*>(g_value_get_boxed(value));
        return date && g_date_valid(date) ? QString::number(g_date_get_year(date)) : QString();
    }
    if (type == GST_TYPE_SAMPLE || type == GST_TYPE_BUFFER)
        return {}; // pictures
    if (!g_value_type_transformable(type, G_TYPE_STRING))
        return {};
    GValue text = G_VALUE_INIT;
    g_value_init(&text, G_TYPE_STRING);
    QString result;
    if (g_value_transform(value, &text))
        result = QString::fromUtf8(g_value_get_string(&text));
    g_value_unset(&text);
    return result;
}

// A tag list as plain values, for attributesFromTags().
std::vector<StreamTag> readTags(const GstTagList* tags) {
    std::vector<StreamTag> plain;
    const gint count = tags ? gst_tag_list_n_tags(tags) : 0;
    for (gint i = 0; i < count; ++i) {
        const gchar* tag = gst_tag_list_nth_tag_name(tags, static_cast<guint>(i));
        StreamTag& entry = plain.emplace_back();
        entry.name = QString::fromLatin1(tag);
        const guint size = gst_tag_list_get_tag_size(tags, tag);
        for (guint j = 0; j < size; ++j)
            entry.values << valueText(gst_tag_list_get_value_index(tags, tag, j));
    }
    return plain;
}

bool isFactory(GstElement* element, const char* name) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), name) == 0;
}

} // namespace

struct AudioEngine::Impl {
    // Carries bus messages of one pipeline to the engine; see the note at the top.
    struct BusRelay {
        std::mutex mutex;
        Impl* target = nullptr;
        QObject* context = nullptr;
        quint64 generation = 0;
    };

    struct Pipeline {
        quint64 generation = 0;
        GstElement* playbin = nullptr; // owned
        GstElement* sink = nullptr;    // owned by playbin
        GstElement* volume = nullptr;  // owned by the sink; null: playbin's own volume
        std::shared_ptr<BusRelay> relay;
        std::shared_ptr<AppSrcFeed> feed; // null when the pipeline fetches for itself
        bool userPaused = false;
        bool buffering = false;
        bool broken = false;
    };

    AudioEngine* q;
    std::unique_ptr<Reaper> reaper; // from construction to destruction
    std::unique_ptr<Pipeline> current;
    quint64 nextGeneration = 1;
    int volume = 50;
    bool mute = false;
    std::shared_ptr<std::atomic<qint64>> frames = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<std::atomic<bool>> silent = std::make_shared<std::atomic<bool>>(false);

    explicit Impl(AudioEngine* engine) : q(engine), reaper(std::make_unique<Reaper>()) {
        reaper->post(&warmUp);
    }

    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
        BusRelay& relay = **static_cast<std::shared_ptr<BusRelay>*>(data);
        // A sync handler that answers DROP owns the message: it is handed on or let go here.
        // (Each message holds its source element, so one kept reference keeps a whole
        // pipeline alive.)
        std::shared_ptr<GstMessage> held(message, gst_message_unref);
        std::lock_guard lock(relay.mutex);
        if (relay.target) {
            Impl* target = relay.target;
            const quint64 generation = relay.generation;
            // Dropped unrun (and the message released) if the engine is gone by then.
            QMetaObject::invokeMethod(
                relay.context, [target, generation, held] { target->dispatch(generation, held.get()); },
                Qt::QueuedConnection);
        }
        return GST_BUS_DROP;
    }

    static void onSilentFallback(GstBin* bin, GstElement* element, gpointer data) {
        if (!isFactory(element, "fakesink"))
            return;
        g_object_set(element, "sync", TRUE, nullptr); // keep real time, as a device would
        (*static_cast<std::shared_ptr<std::atomic<bool>>*>(data))->store(true);
        gst_element_post_message(
            GST_ELEMENT(bin),
            gst_message_new_application(GST_OBJECT(bin), gst_structure_new_empty("tunivox-silent")));
    }

    static void onFeedSourceSetup(GstElement*, GstElement* source, gpointer data) {
        const std::shared_ptr<AppSrcFeed>& feed = *static_cast<std::shared_ptr<AppSrcFeed>*>(data);
        if (!GST_IS_APP_SRC(source))
            return;
        // Asks for more at half full, so the reader refills it long before it runs dry.
        g_object_set(source, "stream-type", GST_APP_STREAM_TYPE_STREAM, "format", GST_FORMAT_BYTES,
                     "max-bytes", kFeedMaxBytes, "min-percent", 50u, "block", FALSE, nullptr);
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = [](GstAppSrc*, guint, gpointer user) {
            (*static_cast<std::shared_ptr<AppSrcFeed>*>(user))->needData();
        };
        gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, new std::shared_ptr<AppSrcFeed>(feed),
                                  &deleteHeld<std::shared_ptr<AppSrcFeed>>);
        GstPad* pad = gst_element_get_static_pad(source, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &onFeedData,
                          new std::shared_ptr<IcyMarks>(feed->marks), &deleteHeld<std::shared_ptr<IcyMarks>>);
        gst_object_unref(pad);
        feed->attach(GST_APP_SRC(source));
    }

    static void onHttpSourceSetup(GstElement*, GstElement* source, gpointer) {
        GObjectClass* klass = G_OBJECT_GET_CLASS(source);
        if (g_object_class_find_property(klass, "user-agent"))
            g_object_set(source, "user-agent", "TiveloTunivox/1.0", nullptr);
        if (g_object_class_find_property(klass, "timeout"))
            g_object_set(source, "timeout", guint(HttpReader::kTimeoutMs / 1000), nullptr);
    }

    // The audio output: TUNIVOX_AUDIO_SINK (a GStreamer bin description) when set and
    // usable, else autoaudiosink, which falls back to a silent stand-in without a device.
    GstElement* makeSink() {
        const QByteArray description = qgetenv("TUNIVOX_AUDIO_SINK");
        if (!description.isEmpty()) {
            GError* error = nullptr;
            GstElement* bin = gst_parse_bin_from_description(description.constData(), TRUE, &error);
            if (bin)
                return bin;
            trace::event(
                QStringLiteral("audio-sink-unusable %1").arg(QString::fromUtf8(error ? error->message : "")));
            g_clear_error(&error);
        }
        GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
        if (sink) {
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

    // The output with the player's volume in front of it. playbin's own soft volume is not
    // used: its volume element is never freed, one more leaked with every pipeline.
    GstElement* makeOutput(GstElement** volumeOut) {
        GstElement* sink = makeSink();
        GstElement* volume = sink ? gst_element_factory_make("volume", nullptr) : nullptr;
        if (!volume)
            return sink;
        GstElement* bin = gst_bin_new("tunivox-output");
        gst_bin_add_many(GST_BIN(bin), volume, sink, nullptr);
        GstPad* target = gst_element_get_static_pad(volume, "sink");
        if (!gst_element_link(volume, sink) || !target ||
            !gst_element_add_pad(bin, gst_ghost_pad_new("sink", target))) {
            if (target)
                gst_object_unref(target);
            gst_object_unref(gst_object_ref_sink(bin));
            return nullptr;
        }
        gst_object_unref(target);
        *volumeOut = volume;
        return bin;
    }

    // Builds and starts a pipeline: from a feed (`url` empty) or from an address.
    std::unique_ptr<Pipeline> build(const QUrl& url, std::function<void()> wantMore) {
        ensureGstInitialised();
        auto p = std::make_unique<Pipeline>();
        p->generation = nextGeneration++;
        silent->store(false);

        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        GstElement* volumeElement = nullptr;
        GstElement* sink = playbin ? makeOutput(&volumeElement) : nullptr;
        if (!playbin || !sink) {
            if (playbin)
                gst_object_unref(gst_object_ref_sink(playbin));
            p->broken = true;
            const quint64 generation = p->generation;
            QMetaObject::invokeMethod(
                q,
                [this, generation] {
                    if (current && current->generation == generation)
                        emit q->failed(
                            tr("The audio engine is incomplete: playbin or an audio output is missing"));
                },
                Qt::QueuedConnection);
            return p;
        }
        p->playbin = GST_ELEMENT(gst_object_ref_sink(playbin));
        ++g_pipelinesAlive;
        g_object_weak_ref(G_OBJECT(playbin), &onPipelineFreed, nullptr);
        p->sink = sink;
        p->volume = volumeElement;
        gst_util_set_object_arg(G_OBJECT(playbin), "flags", volumeElement ? "audio" : "audio+soft-volume");
        g_object_set(playbin, "audio-sink", sink, nullptr);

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

        p->relay = std::make_shared<BusRelay>();
        p->relay->target = this;
        p->relay->context = q;
        p->relay->generation = p->generation;
        GstBus* bus = gst_element_get_bus(playbin);
        gst_bus_set_sync_handler(bus, &onBusMessage, new std::shared_ptr<BusRelay>(p->relay),
                                 &deleteHeld<std::shared_ptr<BusRelay>>);
        gst_object_unref(bus);

        if (url.isEmpty()) {
            p->feed = std::make_shared<AppSrcFeed>(std::move(wantMore));
            g_object_set(playbin, "uri", "appsrc://", nullptr);
            g_signal_connect_data(playbin, "source-setup", G_CALLBACK(&onFeedSourceSetup),
                                  new std::shared_ptr<AppSrcFeed>(p->feed),
                                  &deleteHeldClosure<std::shared_ptr<AppSrcFeed>>, GConnectFlags(0));
        } else {
            g_object_set(playbin, "uri", url.toEncoded().constData(), nullptr);
            g_signal_connect(playbin, "source-setup", G_CALLBACK(&onHttpSourceSetup), nullptr);
        }
        applyVolume(*p);
        trace::event("pipeline-built");
        if (gst_element_set_state(playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            p->broken = true;
            // The error message on the bus says why; make sure something is said.
            const quint64 generation = p->generation;
            QMetaObject::invokeMethod(
                q,
                [this, generation] {
                    if (current && current->generation == generation)
                        emit q->failed(tr("The audio engine could not start"));
                },
                Qt::QueuedConnection);
        }
        return p;
    }

    void applyVolume(const Pipeline& p) {
        if (p.volume) {
            const double linear = gst_stream_volume_convert_volume(
                GST_STREAM_VOLUME_FORMAT_CUBIC, GST_STREAM_VOLUME_FORMAT_LINEAR, volume / 100.0);
            g_object_set(p.volume, "volume", linear, "mute", mute ? TRUE : FALSE, nullptr);
            return;
        }
        gst_stream_volume_set_volume(GST_STREAM_VOLUME(p.playbin), GST_STREAM_VOLUME_FORMAT_CUBIC,
                                     volume / 100.0);
        g_object_set(p.playbin, "mute", mute ? TRUE : FALSE, nullptr);
    }

    void retire() {
        if (!current)
            return;
        std::unique_ptr<Pipeline> p = std::move(current);
        if (p->relay) {
            std::lock_guard lock(p->relay->mutex);
            p->relay->target = nullptr;
        }
        if (p->feed)
            p->feed->close();
        if (p->playbin) {
            GstBus* bus = gst_element_get_bus(p->playbin);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            reaper->retire(p->playbin); // takes our reference
            p->playbin = nullptr;
        }
    }

    // The one place bus messages are acted on (GUI thread). Emitting may replace the
    // pipeline, so nothing touches `current` after an emit.
    void dispatch(quint64 generation, GstMessage* message) {
        if (!current || current->generation != generation)
            return;
        Pipeline& p = *current;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            const QString text = QString::fromUtf8(error ? error->message : "unknown error");
            trace::event(
                QStringLiteral("gst-error %1 (%2)").arg(text, QString::fromUtf8(debug ? debug : "")));
            g_clear_error(&error);
            g_free(debug);
            p.broken = true;
            emit q->failed(tr("Cannot play the stream: %1").arg(text));
            return;
        }
        case GST_MESSAGE_WARNING: {
            GError* error = nullptr;
            gst_message_parse_warning(message, &error, nullptr);
            trace::event(
                QStringLiteral("gst-warning %1").arg(QString::fromUtf8(error ? error->message : "")));
            g_clear_error(&error);
            return;
        }
        case GST_MESSAGE_EOS:
            trace::event("eos");
            emit q->ended();
            return;
        case GST_MESSAGE_BUFFERING: {
            // Only a pipeline that fetches for itself buffers; a fed one plays on arrival.
            gint percent = 100;
            gst_message_parse_buffering(message, &percent);
            if (percent < 100 && !p.buffering) {
                p.buffering = true;
                gst_element_set_state(p.playbin, GST_STATE_PAUSED);
            } else if (percent >= 100 && p.buffering) {
                p.buffering = false;
                if (!p.userPaused)
                    gst_element_set_state(p.playbin, GST_STATE_PLAYING);
            }
            return;
        }
        case GST_MESSAGE_CLOCK_LOST:
            if (!p.userPaused) {
                gst_element_set_state(p.playbin, GST_STATE_PAUSED);
                gst_element_set_state(p.playbin, GST_STATE_PLAYING);
            }
            return;
        case GST_MESSAGE_STATE_CHANGED:
            if (GST_MESSAGE_SRC(message) == GST_OBJECT(p.playbin) && trace::enabled()) {
                GstState oldState, newState;
                gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
                trace::event(QStringLiteral("pipeline-state %1").arg(gst_element_state_get_name(newState)));
            }
            return;
        case GST_MESSAGE_APPLICATION:
            dispatchOwn(message);
            return;
        default:
            return;
        }
    }

    void dispatchOwn(GstMessage* message) {
        const GstStructure* s = gst_message_get_structure(message);
        const char* name = gst_structure_get_name(s);
        auto tags = [s] {
            GstTagList* list = nullptr;
            gst_structure_get(s, "tags", GST_TYPE_TAG_LIST, &list, nullptr);
            MediaAttributes attributes = attributesFromTags(readTags(list));
            if (list)
                gst_tag_list_unref(list);
            return attributes;
        };
        if (std::strcmp(name, "tunivox-started") == 0) {
            emit q->started(tags());
        } else if (std::strcmp(name, "tunivox-chain") == 0) {
            emit q->chainStarted(tags());
        } else if (std::strcmp(name, "tunivox-tags") == 0) {
            const MediaAttributes attributes = tags();
            if (attributes.count() > 0)
                emit q->tagsChanged(attributes);
        } else if (std::strcmp(name, "tunivox-icy") == 0) {
            GBytes* bytes = nullptr;
            gst_structure_get(s, "block", G_TYPE_BYTES, &bytes, nullptr);
            if (bytes) {
                gsize size = 0;
                const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                const QByteArray block(data, static_cast<qsizetype>(size));
                g_bytes_unref(bytes);
                emit q->icyMetadata(block);
            }
        } else if (std::strcmp(name, "tunivox-silent") == 0) {
            emit q->silentOutputDetected();
        }
    }
};

AudioEngine::AudioEngine(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

AudioEngine::~AudioEngine() {
    d->retire();
    d->reaper.reset(); // waits until every retired pipeline is down
}

std::shared_ptr<StreamFeed> AudioEngine::openFeed(std::function<void()> wantMore) {
    if (d->current && d->current->feed && !d->current->broken && !d->current->feed->used()) {
        d->current->feed->setWantMore(std::move(wantMore));
        return d->current->feed;
    }
    d->retire();
    d->current = d->build(QUrl(), std::move(wantMore));
    if (d->current->feed)
        return d->current->feed;
    // A broken engine: a feed that takes bytes and plays nothing; failed() is on its way.
    return std::make_shared<AppSrcFeed>(nullptr);
}

void AudioEngine::openUri(const QUrl& url) {
    d->retire();
    d->current = d->build(url, nullptr);
}

void AudioEngine::close() {
    d->retire();
}

bool AudioEngine::isOpen() const {
    return d->current != nullptr;
}

void AudioEngine::pause() {
    if (!d->current || !d->current->playbin)
        return;
    d->current->userPaused = true;
    gst_element_set_state(d->current->playbin, GST_STATE_PAUSED);
}

void AudioEngine::resume() {
    if (!d->current || !d->current->playbin)
        return;
    d->current->userPaused = false;
    if (!d->current->buffering)
        gst_element_set_state(d->current->playbin, GST_STATE_PLAYING);
}

void AudioEngine::setVolume(int volume) {
    d->volume = std::clamp(volume, 0, 100);
    if (d->current && d->current->playbin)
        d->applyVolume(*d->current);
}

void AudioEngine::setMute(bool mute) {
    d->mute = mute;
    if (d->current && d->current->playbin)
        d->applyVolume(*d->current);
}

qint64 AudioEngine::framesPlayed() const {
    return d->frames->load();
}

bool AudioEngine::silentOutput() const {
    return d->silent->load();
}

int AudioEngine::pipelinesAlive() {
    return g_pipelinesAlive.load();
}

} // namespace tunivox
