// The GStreamer engine: see AudioEngine.h. The pipeline, its bus dispatch and the engine's
// interface live here; the pieces a pipeline is built from live in engine/: the process's
// GStreamer set-up and reaper thread (GstRuntime), the byte feed (AppSrcFeed), the audio
// output (AudioOutput), the pad probes (PadProbes) and the reading of tag lists
// (GstStreamTags).
//
// Lifetimes and threads, where the risk is:
// - Each pipeline has a BusRelay. The bus sync handler (streaming threads) takes every
//   message and posts it as a queued call to the engine; the relay's mutex keeps the
//   engine from going away while a message is being posted, and the pipeline's epoch
//   lets the dispatch ignore messages of a pipeline that has since been replaced.
// - The audio output's pad probe (a streaming thread) turns the stream's own events
//   (first buffer, new Ogg chain, tags, ICY marks) into application messages on the bus,
//   so they reach the GUI thread through the same single dispatch, in stream order.
// - The feed holds a reference to the appsrc, and the appsrc's callbacks hold the feed:
//   close() breaks that cycle on every path that retires a pipeline.
#include "player/AudioEngine.h"

#include "player/core/PlayerTrace.h"
#include "player/core/StreamFetcher.h"
#include "player/core/StreamTags.h"
#include "player/engine/AppSrcFeed.h"
#include "player/engine/AudioOutput.h"
#include "player/engine/EngineMessages.h"
#include "player/engine/GstRuntime.h"
#include "player/engine/GstStreamTags.h"
#include "player/engine/HeldData.h"
#include "player/engine/PadProbes.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <gst/audio/streamvolume.h>
#include <gst/gst.h>
#include <mutex>

namespace tunivox {

using engine::AppSrcFeed;

namespace {

std::atomic<int> g_pipelinesAlive{0};

void onPipelineFreed(gpointer, GObject*) {
    --g_pipelinesAlive;
}

} // namespace

struct AudioEngine::Impl {
    // Carries bus messages of one pipeline to the engine; see the note at the top.
    struct BusRelay {
        std::mutex mutex;
        Impl* target = nullptr;
        QObject* context = nullptr;
        quint64 epoch = 0;
    };

    struct Pipeline {
        quint64 epoch = 0;
        GstElement* playbin = nullptr; // owned
        GstElement* sink = nullptr;    // owned by playbin
        GstElement* volume = nullptr;  // owned by the sink; null: playbin's own volume
        std::shared_ptr<BusRelay> relay;
        std::shared_ptr<AppSrcFeed> feed; // null when the pipeline fetches for itself
        bool userPaused = false;
        bool buffering = false;
        bool pauseWhenSettled = false; // buffering began while a state change was under way
        bool broken = false;
    };

    AudioEngine* q;
    std::unique_ptr<engine::Reaper> reaper; // from construction to destruction
    // How feeds, which may outlive the engine in the reader's hands, reach the reaper thread.
    struct ReaperPost {
        std::mutex mutex;
        engine::Reaper* reaper = nullptr; // null once the engine is going
    };
    std::shared_ptr<ReaperPost> reaperPost = std::make_shared<ReaperPost>();
    std::unique_ptr<Pipeline> current;
    quint64 nextEpoch = 1;
    int volume = 50;
    bool mute = false;
    std::shared_ptr<std::atomic<qint64>> frames = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<std::atomic<bool>> silent = std::make_shared<std::atomic<bool>>(false);

    explicit Impl(AudioEngine* owner) : q(owner), reaper(std::make_unique<engine::Reaper>()) {
        reaper->post(&engine::warmUp);
        reaperPost->reaper = reaper.get();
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
            const quint64 epoch = relay.epoch;
            // Dropped unrun (and the message released) if the engine is gone by then.
            QMetaObject::invokeMethod(
                relay.context, [target, epoch, held] { target->dispatch(epoch, held.get()); },
                Qt::QueuedConnection);
        }
        return GST_BUS_DROP;
    }

    static void onHttpSourceSetup(GstElement*, GstElement* source, gpointer) {
        GObjectClass* klass = G_OBJECT_GET_CLASS(source);
        if (g_object_class_find_property(klass, "user-agent"))
            g_object_set(source, "user-agent", "TiveloTunivox/1.0", nullptr);
        if (g_object_class_find_property(klass, "timeout"))
            g_object_set(source, "timeout", guint(StreamFetcher::kTimeoutMs / 1000), nullptr);
    }

    // Builds and starts a pipeline: from `feed`, or (`feed` null) from an address.
    std::unique_ptr<Pipeline> build(const QUrl& url, std::shared_ptr<AppSrcFeed> feed) {
        engine::ensureGstInitialised();
        auto p = std::make_unique<Pipeline>();
        p->epoch = nextEpoch++;
        silent->store(false);

        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        GstElement* volumeElement = nullptr;
        GstElement* sink = playbin ? engine::makeAudioOutput(silent, &volumeElement) : nullptr;
        if (!playbin || !sink) {
            if (playbin)
                gst_object_unref(gst_object_ref_sink(playbin));
            p->broken = true;
            const quint64 epoch = p->epoch;
            QMetaObject::invokeMethod(
                q,
                [this, epoch] {
                    if (current && current->epoch == epoch)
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
        engine::useAudioOutput(playbin, sink, volumeElement);

        engine::addOutputProbe(sink, frames);

        p->relay = std::make_shared<BusRelay>();
        p->relay->target = this;
        p->relay->context = q;
        p->relay->epoch = p->epoch;
        GstBus* bus = gst_element_get_bus(playbin);
        gst_bus_set_sync_handler(bus, &onBusMessage, new std::shared_ptr<BusRelay>(p->relay),
                                 &engine::deleteHeld<std::shared_ptr<BusRelay>>);
        gst_object_unref(bus);

        if (feed) {
            p->feed = std::move(feed);
            g_object_set(playbin, "uri", "appsrc://", nullptr);
            g_signal_connect_data(playbin, "source-setup", G_CALLBACK(&engine::onFeedSourceSetup),
                                  new std::shared_ptr<AppSrcFeed>(p->feed),
                                  &engine::deleteHeldClosure<std::shared_ptr<AppSrcFeed>>, GConnectFlags(0));
        } else {
            g_object_set(playbin, "uri", url.toEncoded().constData(), nullptr);
            g_signal_connect(playbin, "source-setup", G_CALLBACK(&onHttpSourceSetup), nullptr);
        }
        applyVolume(*p);
        trace::event("pipeline-built");
        if (gst_element_set_state(playbin, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            p->broken = true;
            // The error message on the bus says why; make sure something is said.
            const quint64 epoch = p->epoch;
            QMetaObject::invokeMethod(
                q,
                [this, epoch] {
                    if (current && current->epoch == epoch)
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
    void dispatch(quint64 epoch, GstMessage* message) {
        if (!current || current->epoch != epoch)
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
            if (trace::enabled())
                trace::event(QStringLiteral("buffering %1").arg(percent));
            if (percent < 100 && !p.buffering) {
                p.buffering = true;
                // A pipeline still on its way to PLAYING is paused only once it gets there:
                // pausing it just as its sink has prerolled can cancel GStreamer's own step to
                // PLAYING while leaving PLAYING pending, and a later PLAYING is then taken as
                // already under way, so the pipeline waits in PAUSED for good.
                if (gst_element_get_state(p.playbin, nullptr, nullptr, 0) == GST_STATE_CHANGE_ASYNC)
                    p.pauseWhenSettled = true;
                else
                    gst_element_set_state(p.playbin, GST_STATE_PAUSED);
            } else if (percent >= 100 && p.buffering) {
                p.buffering = false;
                p.pauseWhenSettled = false;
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
        case GST_MESSAGE_STATE_CHANGED: {
            if (GST_MESSAGE_SRC(message) != GST_OBJECT(p.playbin))
                return;
            GstState oldState, newState, pending;
            gst_message_parse_state_changed(message, &oldState, &newState, &pending);
            if (trace::enabled())
                trace::event(QStringLiteral("pipeline-state %1").arg(gst_element_state_get_name(newState)));
            if (p.pauseWhenSettled && pending == GST_STATE_VOID_PENDING) {
                p.pauseWhenSettled = false;
                if (p.buffering)
                    gst_element_set_state(p.playbin, GST_STATE_PAUSED);
            }
            return;
        }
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
            MediaAttributes attributes = attributesFromTags(engine::readTags(list));
            if (list)
                gst_tag_list_unref(list);
            return attributes;
        };
        if (std::strcmp(name, engine::message::kStarted) == 0) {
            emit q->started(tags());
        } else if (std::strcmp(name, engine::message::kChain) == 0) {
            emit q->chainStarted(tags());
        } else if (std::strcmp(name, engine::message::kTags) == 0) {
            const MediaAttributes attributes = tags();
            if (attributes.count() > 0)
                emit q->tagsChanged(attributes);
        } else if (std::strcmp(name, engine::message::kIcy) == 0) {
            GBytes* bytes = nullptr;
            gst_structure_get(s, "block", G_TYPE_BYTES, &bytes, nullptr);
            if (bytes) {
                gsize size = 0;
                const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                const QByteArray block(data, static_cast<qsizetype>(size));
                g_bytes_unref(bytes);
                emit q->icyMetadata(block);
            }
        } else if (std::strcmp(name, engine::message::kSilent) == 0) {
            emit q->silentOutputDetected();
        }
    }
};

AudioEngine::AudioEngine(QObject* parent) : MediaEngine(parent), d(std::make_unique<Impl>(this)) {}

AudioEngine::~AudioEngine() {
    d->retire();
    {
        std::lock_guard lock(d->reaperPost->mutex);
        d->reaperPost->reaper = nullptr;
    }
    d->reaper.reset(); // waits until every retired pipeline is down
}

void AudioEngine::openFeed(std::function<void()> wantMore,
                           const std::function<void(std::shared_ptr<StreamFeed>)>& start) {
    if (d->current && d->current->feed && !d->current->broken && !d->current->feed->used()) {
        d->current->feed->setWantMore(std::move(wantMore));
        start(d->current->feed);
        return;
    }
    d->retire();
    auto feed = std::make_shared<AppSrcFeed>(std::move(wantMore));
    feed->setPrepare([post = d->reaperPost](const QByteArray& contentType) {
        std::lock_guard lock(post->mutex);
        if (post->reaper)
            post->reaper->post([contentType] { engine::warmUpFor(contentType); });
    });
    // The request goes out first: building and starting the pipeline takes a millisecond or
    // so, which the request then spends on its way rather than waiting for it. Bytes that
    // come before the pipeline's source exists are kept by the feed.
    start(feed);
    // A broken engine leaves the feed unattached: it takes bytes and plays nothing, and
    // failed() is on its way.
    d->current = d->build(QUrl(), std::move(feed));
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
