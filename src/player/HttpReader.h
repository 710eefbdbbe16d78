// Fetches what the player is given on a thread of its own: one connection per fetch
// (net/HttpConnection: host lookup, IPv6 and IPv4 raced, redirects), the ICY metadata
// taken out of the audio, the answer recognised by its type and first bytes
// (AnswerRecogniser), then either a playlist collected or the audio streamed into a
// StreamFeed (the first bytes at once; once the player is well ahead of the sound, in
// fewer, larger pieces: HandOverPacing). A live stream that stalls is raced by fresh
// connections and spliced onto the one that delivers first (StreamSplice). It speaks HTTP
// over its own sockets on its own thread, so that a playing stream costs one thread's
// wake-ups, not two threads' hand-overs.
#pragma once

#include "MediaAttributes.h"
#include "Playlist.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <map>
#include <memory>

namespace tunivox {

namespace net {
class HttpConnection;
}

// Where the audio of a media answer goes. Called on the reader's thread.
class StreamFeed {
public:
    virtual ~StreamFeed() = default;
    // Takes audio bytes. False asks the reader to hold back until resume() is called.
    virtual bool push(const QByteArray& bytes) = 0;
    // An ICY metadata block, placed between the bytes pushed before and after it.
    virtual void pushIcyMetadata(const QByteArray& block) = 0;
    // The answer ended: no more bytes.
    virtual void finish() = 0;
    // The media type the first bytes proved (decoderCapsFor), before any bytes are pushed;
    // empty: the decoder finds out itself.
    virtual void setDecoderCaps(const QByteArray& caps) { (void)caps; }
    // The Content-Type the answer declares, as soon as its headers are in: time to get ready
    // for that type while the first bytes are on their way (they may still prove another).
    virtual void expectContentType(const QByteArray& contentType) { (void)contentType; }
};

struct ResponseInfo {
    QUrl url; // after redirects
    PayloadKind kind = PayloadKind::Unknown;
    QByteArray contentType;
    bool live = false;          // no length given: a live stream, reopened when it drops
    MediaAttributes icyHeaders; // icy-name, icy-genre, icy-url, icy-description, icy-br
};

class HttpReader : public QObject {
    Q_OBJECT
public:
    // How long an answer may keep us waiting: for more bytes; and in all, for headers and
    // the first bytes that tell what it is, however slowly they trickle in.
    static constexpr int kTimeoutMs = 10000;
    // How long a playlist may take to arrive whole once it is recognised as one.
    static constexpr int kPlaylistDeadlineMs = 10000;
    // A live stream whose bytes stop this long races fresh connections to the same address
    // against the old one (see the stall race in HttpReader.cpp).
    static constexpr int kStallRaceMs = 1500;

    explicit HttpReader(QObject* parent = nullptr);
    ~HttpReader() override;

    // These run on the reader's thread; call them through a queued invocation.
    void open(quint64 id, const QUrl& url, std::shared_ptr<StreamFeed> feed);
    void cancel(quint64 id);
    void resume(quint64 id);
    void cancelAll();

signals:
    // The answer is media, HLS (the fetch then stops: the engine fetches it itself) or a
    // playlist (playlistFetched follows).
    void recognised(quint64 id, tunivox::ResponseInfo info);
    void playlistFetched(quint64 id, QByteArray body, QUrl base);
    void failed(quint64 id, QString reason);
    // A media answer ended without an error (its feed has been finished).
    void finished(quint64 id);

private:
    struct Job;
    struct Contender;
    Job* find(quint64 id);
    void listenToPrimary(quint64 id, net::HttpConnection& connection);
    void onReadable(quint64 id);
    void onStallCheck(quint64 id);
    void onDeadline(quint64 id);
    void pump(Job& job);
    bool parkable(const Job& job) const;
    void onHeaders(Job& job);
    void takeBody(Job& job, const QByteArray& bytes);
    void takeAudio(Job& job, const QByteArray& bytes);
    void takeMetadata(Job& job, const QByteArray& block);
    void handOver(Job& job, const QByteArray& audio);
    bool decide(Job& job);
    void complete(Job& job);
    void fail(quint64 id, const QString& reason);
    void drop(quint64 id);

    // The stall race.
    void raceTick(quint64 id);
    void startContender(Job& job);
    void onContenderReadable(quint64 id, Contender* contender);
    void dropContender(Job& job, Contender* contender);
    void trySplice(Job& job, Contender& contender);
    void endRace(Job& job);

    QElapsedTimer m_clock; // when bytes came, for the stall bounds and for pacing
    std::map<quint64, std::unique_ptr<Job>> m_jobs;
};

} // namespace tunivox

Q_DECLARE_METATYPE(tunivox::ResponseInfo)
