#include "FactoryChoice.h"

#include "GstRuntime.h"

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

void onElementSetup(GstElement*, GstElement* element, gpointer) {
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
}

} // namespace

void shareFactoryChoice(GstElement* playbin) {
    g_signal_connect(playbin, "element-setup", G_CALLBACK(&onElementSetup), nullptr);
}

int factoryChoicesWorkedOut() {
    return kept().workedOut.load();
}

} // namespace tunivox::engine

G_GNUC_END_IGNORE_DEPRECATIONS
