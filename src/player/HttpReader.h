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

#include "player/StreamPreparer.h"
#include "player/core/StreamFetcher.h"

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

class HttpReader : public StreamFetcher {
    Q_OBJECT
public:
    // How long a playlist may take to arrive whole once it is recognised as one.
    static constexpr int kPlaylistDeadlineMs = 10000;
    // A live stream whose bytes stop this long races fresh connections to the same address
    // against the old one (see the stall race in HttpReader.cpp).
    static constexpr int kStallRaceMs = 1500;
    // The longest a tune waits for its station's preparation under way before it fetches
    // on its own.
    static constexpr int kJoinWaitMs = 3000;

    explicit HttpReader(QObject* parent = nullptr);
    ~HttpReader() override;

    // StreamFetcher: these run on the reader's thread. A job is known by the epoch it was
    // opened with.
    void open(quint64 id, const QUrl& url, std::shared_ptr<StreamFeed> feed) override;
    void cancel(quint64 id) override;
    void resume(quint64 id) override;
    void cancelAll() override;
    void prepare(const QUrl& url, bool requestEarly) override;
    void dropPreparation() override;
    void standBy(const QUrl& host, int forMs) override;
    // What a tune may find ready (a test's own bounds; the reader's thread only).
    StreamPreparer& preparer() { return *m_preparer; }

private:
    struct Job;
    struct Contender;
    Job* find(quint64 id);
    void listenToPrimary(quint64 id, net::HttpConnection& connection);
    void onReadable(quint64 id);
    void onStallCheck(quint64 id);
    void onDeadline(quint64 id);
    QString noAnswer(const Job& job) const;
    void pump(Job& job);
    bool parkable(const Job& job) const;
    void onHeaders(Job& job);
    void takeBody(Job& job, const QByteArray& bytes);
    void takeAudio(Job& job, const QByteArray& bytes);
    void takeMetadata(Job& job, const QByteArray& block);
    void handOver(Job& job, const QByteArray& audio);
    bool decide(Job& job);
    void complete(Job& job);
    void fail(quint64 id, const QString& reason, int httpStatus = 0);
    void drop(quint64 id);
    void begin(quint64 id, const QUrl& url, std::shared_ptr<StreamFeed> feed);
    void stopWaiting(quint64 id);
    void onPreparationSettled();

    // The stall race.
    void raceTick(quint64 id);
    void startContender(Job& job);
    void onContenderReadable(quint64 id, Contender* contender);
    void dropContender(Job& job, Contender* contender);
    void trySplice(Job& job, Contender& contender);
    void endRace(Job& job);

    QElapsedTimer m_clock; // when bytes came, for the stall bounds and for pacing
    std::map<quint64, std::unique_ptr<Job>> m_jobs;
    StreamPreparer* m_preparer; // a child: it lives on the reader's thread
    // Opens that wait for their station's preparation under way.
    struct Waiting {
        quint64 id;
        QUrl url;
        std::shared_ptr<StreamFeed> feed;
    };
    std::vector<Waiting> m_waiting;
};

} // namespace tunivox
