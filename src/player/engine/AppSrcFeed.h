// The byte feed of a fed pipeline: what HttpReader pushes goes into playbin's appsrc
// (push() says when its 1 MiB are full), and each ICY block is marked at its place in the
// bytes for the feed probe (PadProbes.h) to put into the stream.
//
// The feed holds a reference to the appsrc, and the appsrc's callbacks hold the feed:
// close() breaks that cycle on every path that retires a pipeline.
#pragma once

#include "player/core/StreamFeed.h"

#include <QByteArray>
#include <deque>
#include <functional>
#include <gst/app/gstappsrc.h>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tunivox::engine {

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

    // The appsrc playbin made; bytes pushed before it existed go in now.
    void attach(GstAppSrc* src);
    void close();
    bool used() const;
    void setWantMore(std::function<void()> wantMore);
    // appsrc's need-data: its queue ran dry.
    void needData();

    bool push(const QByteArray& bytes) override;
    void pushIcyMetadata(const QByteArray& block) override;
    void finish() override;
    void setDecoderCaps(const QByteArray& caps) override;
    void expectContentType(const QByteArray& contentType) override;
    // Called with the declared Content-Type (from the reader's thread).
    void setPrepare(std::function<void(const QByteArray&)> prepare);

private:
    void applyCapsLocked();
    bool pushLocked(const QByteArray& bytes);

    mutable std::mutex m_mutex;
    GstAppSrc* m_src = nullptr;
    std::function<void()> m_wantMore;
    std::function<void(const QByteArray&)> m_prepare;
    std::vector<QByteArray> m_early; // pushed before the appsrc existed
    QByteArray m_caps;
    bool m_srcFed = false; // the appsrc has had bytes: its caps stay
    qint64 m_offset = 0;
    bool m_closed = false;
    bool m_finished = false;
    bool m_full = false;
};

// playbin's "source-setup" for a fed pipeline (`data`: a std::shared_ptr<AppSrcFeed>*):
// sets the appsrc up for a live byte stream, puts the feed probe on it and attaches the feed.
void onFeedSourceSetup(GstElement* playbin, GstElement* source, gpointer data);

} // namespace tunivox::engine
