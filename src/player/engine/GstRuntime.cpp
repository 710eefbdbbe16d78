#include "player/engine/GstRuntime.h"

#include "platform/LibraryNoise.h"
#include "player/core/PlayerTrace.h"
#include "player/engine/FirstDecode.h"

#include <QtGlobal>
#include <atomic>
#include <cstring>
#include <initializer_list>

namespace tunivox::engine {

namespace {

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

// Typefinding that finds no sure match (a stream joined in the middle of a frame) asks every
// type finder in turn, and the libav plugin's ones load the whole of libav with it: about
// 35 MiB that stay for the rest of the run, for formats a radio stream never has. They are
// dropped from the process's registry; libav's decoders stay available (its plugin, once
// loaded for one of them, registers its type finders again).
void dropLibavTypeFinders() {
    GstRegistry* registry = gst_registry_get();
    GList* finders = gst_registry_get_feature_list_by_plugin(registry, "libav");
    for (GList* f = finders; f != nullptr; f = f->next)
        if (GST_IS_TYPE_FIND_FACTORY(f->data))
            gst_registry_remove_feature(registry, GST_PLUGIN_FEATURE(f->data));
    gst_plugin_feature_list_free(finders);
}

bool hasPlugin(const char* name) {
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), name);
    if (plugin)
        gst_object_unref(plugin);
    return plugin != nullptr;
}

// alsa-lib writes its errors to the terminal unless a handler is set. GStreamer's ALSA
// plugin sets one as it loads, and the automatic output tries it before OpenAL's, whose
// library opens ALSA itself when no sound server answers. So the program sets its own only
// where OpenAL's output may come first: without the ALSA plugin, or when it is named. A
// desktop with a sound server then never loads alsa-lib at all.
void quietenAlsaWhereNeeded() {
    if (!hasPlugin("openal"))
        return;
    if (!hasPlugin("alsa") || qgetenv("TUNIVOX_AUDIO_SINK").contains("openal"))
        quietenSoundLibrary();
}

} // namespace

bool isFactory(GstElement* element, const char* name) {
    GstElementFactory* factory = gst_element_get_factory(element);
    return factory && std::strcmp(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), name) == 0;
}

void ensureGstInitialised() {
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        quietenAlsaWhereNeeded();
        preferLeanDecoders();
        dropLibavTypeFinders();
    });
}

namespace {

void loadPlugins(std::initializer_list<const char*> elements) {
    for (const char* name : elements) {
        if (GstElement* element = gst_element_factory_make(name, nullptr))
            gst_object_unref(gst_object_ref_sink(element));
    }
}

// The first time a decoder asks playbin which factories can take a stream, playbin reads
// the sink pad templates of every decoder, parser, demuxer and sink in the registry, and
// the source pad templates of the audio decoders (to pair them with audio sinks), whose
// caps are parsed on first use: about 12 ms of a first tune. Read once here, off the
// tuning path, they are parsed already when it asks (and would be soon after in any case).
// The video decoders' source templates, which an audio stream never needs, stay unparsed.
void readFactoryTemplates() {
    GstCaps* any = gst_caps_new_any();
    GList* offered = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODABLE | GST_ELEMENT_FACTORY_TYPE_AUDIOVIDEO_SINKS, GST_RANK_MARGINAL);
    gst_plugin_feature_list_free(gst_element_factory_list_filter(offered, any, GST_PAD_SINK, FALSE));
    gst_plugin_feature_list_free(offered);
    GList* audioDecoders = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
    gst_plugin_feature_list_free(gst_element_factory_list_filter(audioDecoders, any, GST_PAD_SRC, FALSE));
    gst_plugin_feature_list_free(audioDecoders);
    gst_caps_unref(any);
}

} // namespace

// AAC's decoder (libav) is left to the streams that need it: loading it costs more memory
// than all of these together. Ogg's are loaded when a stream declares it (warmUpFor).
void warmUp() {
    ensureGstInitialised();
    loadPlugins({"playbin", "uridecodebin", "decodebin", "typefind", "appsrc", "mpegaudioparse",
                 "mpg123audiodec", "id3demux", "aacparse", "audioconvert", "audioresample", "volume", "queue",
                 "fakesink"});
    readFactoryTemplates();
    if (qEnvironmentVariableIsEmpty("TUNIVOX_AUDIO_SINK")) {
        if (GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr)) {
            gst_object_ref_sink(sink);
            gst_element_set_state(sink, GST_STATE_READY);
            gst_element_set_state(sink, GST_STATE_NULL);
            gst_object_unref(sink);
        }
    }
    trace::event("engine-warm");
    decodeFirstSilence();
    trace::event("engine-warm decoded");
}

// About 0.8 MiB resident once loaded, for good: worth it only when a stream needs them.
void warmUpFor(const QByteArray& contentType) {
    static std::atomic<bool> oggLoaded{false};
    const QByteArray type = contentType.toLower();
    const bool ogg = type.contains("ogg") || type.contains("vorbis") || type.contains("opus");
    if (!ogg || oggLoaded.exchange(true))
        return;
    ensureGstInitialised();
    loadPlugins({"oggdemux", "vorbisdec", "opusdec"});
    trace::event("engine-warm ogg");
    decodeFirstOggSilence();
    trace::event("engine-warm ogg decoded");
}

Reaper::Reaper() : m_thread([this] { run(); }) {}

Reaper::~Reaper() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Reaper::retire(GstElement* pipeline) {
    post([pipeline] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    });
}

void Reaper::post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void Reaper::run() {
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

} // namespace tunivox::engine
