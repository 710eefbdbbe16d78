#include "player/engine/FactoryChoice.h"

#include "player/engine/GstRuntime.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// GValueArray is what the autoplugging signals return, deprecated or not.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace tunivox::engine {

namespace {

// Answers are kept per type, as long as the registry's feature list does not change (a
// plugin loaded later may add decoders). Streams show a handful of types; the bound only
// guards against a source that shows a new one every time.
constexpr std::size_t kMostKept = 64;

struct KeptAnswers {
    std::mutex mutex;
    guint32 registryCookie = 0;
    std::map<std::string, GValueArray*> byType; // owned
    std::atomic<int> workedOut{0};

    void clear() {
        for (auto& [type, answer] : byType)
            g_value_array_free(answer);
        byType.clear();
    }
};

KeptAnswers& kept() {
    static KeptAnswers* answers = new KeptAnswers; // lives as long as the streaming threads
    return *answers;
}

// One per uridecodebin. The signal takes the first handler's answer only, so while kept
// answers serve, ours runs and playbin's handlers (connected before or after ours) do not:
// those connected before are blocked, and ours stops the emission before the later ones.
struct Decoding {
    guint signal = 0;
    gulong ours = 0;
    std::mutex mutex;
    std::vector<gulong> blockedEarlier;
};

GValueArray* askPlaybin(GstElement* uridecodebin, Decoding& decoding, GstPad* pad, GstCaps* caps) {
    std::lock_guard lock(decoding.mutex);
    g_signal_handler_block(uridecodebin, decoding.ours);
    for (gulong handler : decoding.blockedEarlier)
        g_signal_handler_unblock(uridecodebin, handler);
    GValueArray* answer = nullptr;
    g_signal_emit(uridecodebin, decoding.signal, 0, pad, caps, &answer);
    for (gulong handler : decoding.blockedEarlier)
        g_signal_handler_block(uridecodebin, handler);
    g_signal_handler_unblock(uridecodebin, decoding.ours);
    return answer;
}

bool carriesBuffers(const GValue* value) {
    if (G_VALUE_TYPE(value) == GST_TYPE_BUFFER)
        return true;
    return G_VALUE_TYPE(value) == GST_TYPE_ARRAY && gst_value_array_get_size(value) > 0 &&
           G_VALUE_TYPE(gst_value_array_get_value(value, 0)) == GST_TYPE_BUFFER;
}

// The type as far as the answer depends on it. Codec headers carried in the caps take part
// in no factory's template, and an Ogg stream's are new with every song (its comments hold
// the title): with them, every song would be a type of its own.
std::string typeKey(const GstCaps* caps) {
    GstCaps* bare = gst_caps_copy(caps);
    for (guint i = 0; i < gst_caps_get_size(bare); ++i)
        gst_structure_filter_and_map_in_place(
            gst_caps_get_structure(bare, i),
            [](GQuark, GValue* value, gpointer) -> gboolean { return !carriesBuffers(value); }, nullptr);
    gchar* text = gst_caps_to_string(bare);
    std::string key(text);
    g_free(text);
    gst_caps_unref(bare);
    return key;
}

GValueArray* onAutoplugFactories(GstElement* uridecodebin, GstPad* pad, GstCaps* caps, gpointer data) {
    Decoding& decoding = *static_cast<Decoding*>(data);
    if (!caps)
        return askPlaybin(uridecodebin, decoding, pad, caps);
    const std::string type = typeKey(caps);

    KeptAnswers& answers = kept();
    const guint32 cookie = gst_registry_get_feature_list_cookie(gst_registry_get());
    {
        std::lock_guard lock(answers.mutex);
        if (answers.registryCookie != cookie) {
            answers.clear();
            answers.registryCookie = cookie;
        }
        if (auto found = answers.byType.find(type); found != answers.byType.end())
            return g_value_array_copy(found->second);
    }
    GValueArray* answer = askPlaybin(uridecodebin, decoding, pad, caps);
    if (!answer)
        return nullptr;
    answers.workedOut.fetch_add(1);
    std::lock_guard lock(answers.mutex);
    if (answers.registryCookie == cookie) {
        if (answers.byType.size() >= kMostKept)
            answers.clear();
        if (answers.byType.find(type) == answers.byType.end())
            answers.byType.emplace(type, g_value_array_copy(answer));
    }
    return answer;
}

// The pipeline's fixed audio output, as playbin's choice of a decoder sees it.
struct FixedOutput {
    GstElement* output = nullptr; // a reference of our own
    bool nativeAudio = false;     // playbin plugs no converters before the output
    guint selectSignal = 0;

    ~FixedOutput() { gst_object_unref(output); }

    // What playbin asks of an audio decoder when the audio output is fixed: that the output
    // takes what the decoder puts out, with converters between them for raw audio.
    bool takesFrom(GstElementFactory* decoder) const {
        GstPad* pad = gst_element_get_static_pad(output, "sink");
        if (!pad)
            return false;
        GstCaps* accepted = gst_pad_query_caps(pad, nullptr);
        static GstStaticCaps rawAudio = GST_STATIC_CAPS("audio/x-raw(ANY)");
        GstCaps* raw = gst_static_caps_get(&rawAudio); // parsed once per process
        bool takes = gst_element_factory_can_src_any_caps(decoder, accepted);
        if (!takes && !nativeAudio && gst_caps_can_intersect(accepted, raw))
            takes = gst_element_factory_can_src_any_caps(decoder, raw);
        gst_caps_unref(raw);
        gst_caps_unref(accepted);
        gst_object_unref(pad);
        return takes;
    }
};

// decodebin's GstAutoplugSelectResult.
constexpr int kSelectTry = 0;
constexpr int kSelectSkip = 2;

// Playbin's own answer for an audio decoder looks the decoder up in the decoder-and-sink
// pairs that it builds in its autoplug-factories handler, which the kept answers stand in
// for; without them GLib logs a critical assertion, once per tune. With a fixed audio output
// that answer rests on the output alone, so ours gives it and ends the emission there. Every
// other factory is left to playbin.
int onAutoplugSelect(GstElement* uridecodebin, GstPad*, GstCaps*, GstElementFactory* factory, gpointer data) {
    if (gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_SINK) ||
        !gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER |
                                                       GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO))
        return kSelectTry;
    const FixedOutput& fixed = *static_cast<const FixedOutput*>(data);
    const int answer = fixed.takesFrom(factory) ? kSelectTry : kSelectSkip;
    // The accumulator keeps our answer; the handlers after ours (playbin's) do not run.
    g_signal_stop_emission(uridecodebin, fixed.selectSignal, 0);
    return answer;
}

void onElementSetup(GstElement*, GstElement* element, gpointer data) {
    if (!isFactory(element, "uridecodebin"))
        return;
    const guint signal = g_signal_lookup("autoplug-factories", G_OBJECT_TYPE(element));
    if (signal == 0)
        return;
    auto* decoding = new Decoding;
    decoding->signal = signal;
    for (;;) {
        const gulong handler =
            g_signal_handler_find(element, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
                                  signal, 0, nullptr, nullptr, nullptr);
        if (handler == 0)
            break;
        g_signal_handler_block(element, handler);
        decoding->blockedEarlier.push_back(handler);
    }
    decoding->ours = g_signal_connect_data(
        element, "autoplug-factories", G_CALLBACK(&onAutoplugFactories), decoding,
        [](gpointer data, GClosure*) { delete static_cast<Decoding*>(data); }, GConnectFlags(0));

    // Playbin connects its own handlers once the element is set up, so ours comes first.
    const auto* pipelineOutput = static_cast<const FixedOutput*>(data);
    const guint select = g_signal_lookup("autoplug-select", G_OBJECT_TYPE(element));
    if (!pipelineOutput || select == 0)
        return;
    auto* fixed = new FixedOutput;
    fixed->output = GST_ELEMENT(gst_object_ref(pipelineOutput->output));
    fixed->nativeAudio = pipelineOutput->nativeAudio;
    fixed->selectSignal = select;
    g_signal_connect_data(
        element, "autoplug-select", G_CALLBACK(&onAutoplugSelect), fixed,
        [](gpointer data, GClosure*) { delete static_cast<FixedOutput*>(data); }, GConnectFlags(0));
}

} // namespace

void shareFactoryChoice(GstElement* playbin) {
    GstElement* output = nullptr;
    guint flags = 0;
    g_object_get(playbin, "audio-sink", &output, "flags", &flags, nullptr);
    FixedOutput* fixed = nullptr;
    if (output) {
        fixed = new FixedOutput;
        fixed->output = output;
        // GST_PLAY_FLAG_NATIVE_AUDIO, from playbin's GstPlayFlags.
        fixed->nativeAudio = (flags & (1u << 5)) != 0;
    }
    g_signal_connect_data(
        playbin, "element-setup", G_CALLBACK(&onElementSetup), fixed,
        [](gpointer data, GClosure*) { delete static_cast<FixedOutput*>(data); }, GConnectFlags(0));
}

int factoryChoicesWorkedOut() {
    return kept().workedOut.load();
}

} // namespace tunivox::engine

G_GNUC_END_IGNORE_DEPRECATIONS
