// The GStreamer side of the player, its MediaEngine: one pipeline at a time that decodes and
// plays either bytes fed to it (from HttpReader) or an address it fetches itself (HLS). Speaks only
// plain and Qt types; every GStreamer object stays in AudioEngine.cpp and engine/.
//
// Threads: the engine lives on the GUI thread. Streaming threads never touch it: the one
// bus dispatch turns each bus message of the current pipeline into a queued call, and the
// signals below are emitted from there, on the GUI thread. A replaced pipeline is shut
// down on a background thread so that the GUI thread never waits for it.
#pragma once

#include "player/core/MediaEngine.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace tunivox {

class AudioEngine : public MediaEngine {
    Q_OBJECT
public:
    explicit AudioEngine(QObject* parent = nullptr);
    ~AudioEngine() override;

    // MediaEngine. openFeed replaces the current pipeline, unless that one never got any
    // bytes: then it is reused. close() shuts the pipeline down in the background.
    void openFeed(std::function<void()> wantMore,
                  const std::function<void(std::shared_ptr<StreamFeed>)>& start) override;
    void openUri(const QUrl& url) override;
    void close() override;
    bool isOpen() const override;
    void pause() override;
    void resume() override;
    void setVolume(int volume) override;
    void setMute(bool mute) override;
    bool silentOutput() const override;

    // Audio frames that have reached the audio output, counted over the engine's life.
    qint64 framesPlayed() const;
    // Pipelines of every engine in the process not yet freed, the current ones included:
    // a retired pipeline must be gone once its shutdown has run.
    static int pipelinesAlive();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tunivox
