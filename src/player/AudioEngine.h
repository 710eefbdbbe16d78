// The GStreamer side of the player: one pipeline at a time that decodes and plays either
// bytes fed to it (from HttpReader) or an address it fetches itself (HLS). Speaks only
// plain and Qt types; every GStreamer object stays in AudioEngine.cpp and engine/.
//
// Threads: the engine lives on the GUI thread. Streaming threads never touch it: the one
// bus dispatch turns each bus message of the current pipeline into a queued call, and the
// signals below are emitted from there, on the GUI thread. A replaced pipeline is shut
// down on a background thread so that the GUI thread never waits for it.
#pragma once

#include "HttpReader.h"
#include "MediaAttributes.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace tunivox {

class AudioEngine : public QObject {
    Q_OBJECT
public:
    explicit AudioEngine(QObject* parent = nullptr);
    ~AudioEngine() override;

    // A pipeline that plays what is pushed into its feed (from any thread). The feed is
    // handed to `start` before the pipeline is built, so that whatever fetches the bytes
    // can be asking for them meanwhile. `wantMore` is called from a streaming thread when
    // the feed has room again after push() said it was full. Replaces the current
    // pipeline, unless that one never got any bytes: then it is reused.
    void openFeed(std::function<void()> wantMore,
                  const std::function<void(std::shared_ptr<StreamFeed>)>& start);
    // A pipeline that fetches `url` itself (HLS).
    void openUri(const QUrl& url);
    // Shuts the current pipeline down (in the background). Nothing is emitted after this
    // for it.
    void close();
    bool isOpen() const;

    void pause();
    void resume();
    void setVolume(int volume); // 0..100, on a loudness scale
    void setMute(bool mute);

    // Audio frames that have reached the audio output, counted over the engine's life.
    qint64 framesPlayed() const;
    // The audio output is a stand-in that plays nothing (no audio device).
    bool silentOutput() const;

    // Pipelines of every engine in the process not yet freed, the current ones included:
    // a retired pipeline must be gone once its shutdown has run.
    static int pipelinesAlive();

signals:
    // The first decoded audio reached the output; `tags` are the stream's own (Ogg
    // comments, ID3) that came before it.
    void started(const tunivox::MediaAttributes& tags);
    // A new Ogg chain (a new song in a chained stream) began to sound.
    void chainStarted(const tunivox::MediaAttributes& tags);
    // Tags that came in the middle of a stream.
    void tagsChanged(const tunivox::MediaAttributes& tags);
    // An ICY metadata block, at the moment its audio reaches the output.
    void icyMetadata(const QByteArray& block);
    void ended();
    void failed(const QString& reason);
    void silentOutputDetected();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tunivox
