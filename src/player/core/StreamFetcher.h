// What the player asks of whatever fetches its addresses (the HTTP reader, on a thread of
// its own; a scripted one in the tests): open an address, recognise what the answer is,
// and either hand back a playlist or stream the audio into a StreamFeed.
//
// Each fetch carries the session's epoch at its start: a notice about an older epoch tells
// of a fetch the player has left, and is dropped.
#pragma once

#include "player/core/MediaAttributes.h"
#include "player/core/Playlist.h"
#include "player/core/StreamFeed.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

namespace tunivox {

struct ResponseInfo {
    QUrl url; // after redirects
    PayloadKind kind = PayloadKind::Unknown;
    QByteArray contentType;
    bool live = false;          // no length given: a live stream, reopened when it drops
    MediaAttributes icyHeaders; // icy-name, icy-genre, icy-url, icy-description, icy-br
};

class StreamFetcher : public QObject {
    Q_OBJECT
public:
    // How long an answer may keep the player waiting: for more bytes; and in all, for
    // headers and the first bytes that tell what it is, however slowly they trickle in.
    static constexpr int kTimeoutMs = 10000;

    using QObject::QObject;

    // These run on the fetcher's thread; call them through a queued invocation.
    virtual void open(quint64 epoch, const QUrl& url, std::shared_ptr<StreamFeed> feed) = 0;
    virtual void cancel(quint64 epoch) = 0;
    // The feed has room again after push() said it was full.
    virtual void resume(quint64 epoch) = 0;
    virtual void cancelAll() = 0;
    // The user points at `url` and may tune it soon: get it ready (a fetcher that cannot
    // prepare ignores it); with `requestEarly` the stream itself is asked for, its answer
    // held back for the tune. A newer preparation replaces it.
    virtual void prepare(const QUrl& url, bool requestEarly) {
        Q_UNUSED(url);
        Q_UNUSED(requestEarly);
    }
    // The user has moved on: what was prepared and not used is let go.
    virtual void dropPreparation() {}
    // A tune on `host`'s server may come within `forMs`: keep a connection to it open.
    virtual void standBy(const QUrl& host, int forMs) {
        Q_UNUSED(host);
        Q_UNUSED(forMs);
    }

signals:
    // The answer is media, HLS (the fetch then stops: the engine fetches it itself) or a
    // playlist (playlistFetched follows).
    void recognised(quint64 epoch, tunivox::ResponseInfo info);
    void playlistFetched(quint64 epoch, QByteArray body, QUrl base);
    // `httpStatus`: the server's answer when it refused with one (404, 503...), else 0.
    void failed(quint64 epoch, QString reason, int httpStatus = 0);
    // A media answer ended without an error (its feed has been finished).
    void finished(quint64 epoch);
};

} // namespace tunivox

Q_DECLARE_METATYPE(tunivox::ResponseInfo)
