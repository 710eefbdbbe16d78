/*
 * Carries stream bytes from the fetching side into a GStreamer appsrc, with one mutex guarding the
 * feed's state. Bytes pushed before attach() wait in m_early and are handed over in order once the
 * source exists. When the source's queue reaches its limit, push() returns false, and the source's
 * next need-data call runs the wantMore callback. Callbacks are copied under the lock and run
 * after it is released, so they may call back into the feed. After close(), pushes are refused and
 * no source can be attached.
 */
#include "player/engine/AppSrcFeed.h"

#include "player/engine/HeldData.h"
#include "player/engine/PadProbes.h"

namespace tunivox::engine {

namespace {

// Serves both as the source's max-bytes and as the level at which pushLocked() reports it full.
constexpr guint64 kFeedMaxBytes = 1024 * 1024;

} // namespace

// The order matters: caps are ignored once a buffer has gone in, and the end of stream must follow
// the early bytes. Later calls do nothing, as does a call after close().
void AppSrcFeed::attach(GstAppSrc* src) {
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

void AppSrcFeed::close() {
    GstAppSrc* src = nullptr;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_wantMore = nullptr;
        std::swap(src, m_src);
        m_early.clear();
    }
    // Released outside the lock, since dropping the last reference tears the source down.
    if (src)
        gst_object_unref(src);
}

// Bytes still waiting in m_early count as well.
bool AppSrcFeed::used() const {
    std::lock_guard lock(m_mutex);
    return m_offset > 0 || m_finished;
}

void AppSrcFeed::setWantMore(std::function<void()> wantMore) {
    std::lock_guard lock(m_mutex);
    m_wantMore = std::move(wantMore);
}

void AppSrcFeed::needData() {
    std::function<void()> call;
    {
        std::lock_guard lock(m_mutex);
        if (!m_full)
            return;
        // Cleared before the call, so each time the queue fills up leads to one wantMore call,
        // however often the source asks.
        m_full = false;
        call = m_wantMore;
    }
    if (call)
        call();
}

// False has two meanings: the feed is closed, or the bytes were taken but the queue is now full,
// so they must not be sent again. Before attach() there is no limit and the answer is true.
bool AppSrcFeed::push(const QByteArray& bytes) {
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

void AppSrcFeed::pushIcyMetadata(const QByteArray& block) {
    std::lock_guard lock(m_mutex);
    std::lock_guard marksLock(marks->mutex);
    // The block is tied to the count of bytes pushed so far, early ones included: after 16000
    // bytes it is marked at 16000. The feed's mutex is taken before that of the marks.
    marks->pending.emplace_back(m_offset, block);
}

void AppSrcFeed::finish() {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    // Without a source yet, m_finished makes attach() send the end of stream.
    if (m_src)
        gst_app_src_end_of_stream(m_src);
}

void AppSrcFeed::setDecoderCaps(const QByteArray& caps) {
    std::lock_guard lock(m_mutex);
    m_caps = caps;
    applyCapsLocked();
}

void AppSrcFeed::setPrepare(std::function<void(const QByteArray&)> prepare) {
    std::lock_guard lock(m_mutex);
    m_prepare = std::move(prepare);
}

void AppSrcFeed::expectContentType(const QByteArray& contentType) {
    std::function<void(const QByteArray&)> prepare;
    {
        std::lock_guard lock(m_mutex);
        prepare = m_prepare;
    }
    if (prepare)
        prepare(contentType);
}

// Fixed caps on the appsrc spare decodebin its type search (set before the first byte).
void AppSrcFeed::applyCapsLocked() {
    if (!m_src || m_srcFed)
        return;
    // Empty caps are passed as null, which leaves the type to be found by decodebin. The source
    // keeps its own reference, so ours is released.
    GstCaps* caps = m_caps.isEmpty() ? nullptr : gst_caps_from_string(m_caps.constData());
    gst_app_src_set_caps(m_src, caps);
    if (caps)
        gst_caps_unref(caps);
}

bool AppSrcFeed::pushLocked(const QByteArray& bytes) {
    GstBuffer* buffer = gst_buffer_new_memdup(bytes.constData(), static_cast<gsize>(bytes.size()));
    gst_app_src_push_buffer(m_src, buffer); // takes the buffer
    m_srcFed = true;
    const bool room = gst_app_src_get_current_level_bytes(m_src) < kFeedMaxBytes;
    if (!room)
        m_full = true;
    return room;
}

void onFeedSourceSetup(GstElement*, GstElement* source, gpointer data) {
    const std::shared_ptr<AppSrcFeed>& feed = *static_cast<std::shared_ptr<AppSrcFeed>*>(data);
    if (!GST_IS_APP_SRC(source))
        return;
    // Asks for more at half full, so the reader refills it long before it runs dry.
    g_object_set(source, "stream-type", GST_APP_STREAM_TYPE_STREAM, "format", GST_FORMAT_BYTES, "max-bytes",
                 kFeedMaxBytes, "min-percent", 50u, "block", FALSE, nullptr);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = [](GstAppSrc*, guint, gpointer user) {
        (*static_cast<std::shared_ptr<AppSrcFeed>*>(user))->needData();
    };
    // The callbacks own a shared_ptr of their own, which keeps the feed alive until GStreamer
    // releases it through deleteHeld.
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks, new std::shared_ptr<AppSrcFeed>(feed),
                              &deleteHeld<std::shared_ptr<AppSrcFeed>>);
    addFeedProbe(source, feed->marks);
    // Last, because it may push the early bytes at once: the limits, the callbacks and the probe
    // must be in place before the first buffer.
    feed->attach(GST_APP_SRC(source));
}

} // namespace tunivox::engine
