// What the player asks of whatever decodes and sounds its streams (the GStreamer engine; a
// scripted one in the tests). It lives on the GUI thread and says what happened through
// its signals, emitted there.
#pragma once

#include "player/core/MediaAttributes.h"
#include "player/core/StreamFeed.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace tunivox {

class MediaEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Plays what is pushed into its feed (from any thread). The feed is handed to `start`
    // before playback is set up, so that whatever fetches the bytes can be asking for them
    // meanwhile. `wantMore` is called, from any thread, when the feed has room again after
    // push() said it was full.
    virtual void openFeed(std::function<void()> wantMore,
                          const std::function<void(std::shared_ptr<StreamFeed>)>& start) = 0;
    // Plays `url`, fetching it itself (HLS).
    virtual void openUri(const QUrl& url) = 0;
    // Stops what plays. Nothing is emitted after this for it.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual void setVolume(int volume) = 0; // 0..100, on a loudness scale
    virtual void setMute(bool mute) = 0;
    // The audio output is a stand-in that plays nothing (no audio device).
    virtual bool silentOutput() const = 0;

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
};

} // namespace tunivox
