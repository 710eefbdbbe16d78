// Fetches what the player is given on a thread of its own: asks for ICY metadata, follows
// at most five redirects (http/https only), takes the ICY metadata out of the audio,
// recognises the answer by its type and first bytes, and then either collects a playlist
// or streams the audio into a StreamFeed (the first bytes at once; once the player is well
// ahead of the sound, in fewer, larger pieces). It speaks HTTP over its own socket on its
// own thread, so that a playing stream costs one thread's wake-ups, not two threads' hand-overs.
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

class HttpReader : public StreamFetcher {
    Q_OBJECT
public:
    // How long a playlist may take to arrive whole once it is recognised as one.
    static constexpr int kPlaylistDeadlineMs = 10000;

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
    // What a tune may find ready (a test's own bounds; the reader's thread only).
    StreamPreparer& preparer() { return *m_preparer; }

private:
    struct Job;
    Job* find(quint64 id);
    void connectTo(Job& job, const QUrl& url);
    void onReadable(quint64 id);
    void onSocketError(quint64 id, int error);
    void onStallCheck(quint64 id);
    void onDeadline(quint64 id);
    void pump(Job& job);
    bool wellAhead(const Job& job) const;
    bool parkable(const Job& job) const;
    void park(Job& job);
    void openUp(Job& job);
    void onHeaders(Job& job);
    void takeBody(Job& job, const QByteArray& bytes);
    void takeAudio(Job& job, const QByteArray& bytes);
    void takeMetadata(Job& job, const QByteArray& block);
    bool decide(Job& job);
    void complete(Job& job);
    void fail(quint64 id, const QString& reason, int httpStatus = 0);
    void drop(quint64 id);

    QElapsedTimer m_clock; // when bytes came, for the stall bound and for pacing
    std::map<quint64, std::unique_ptr<Job>> m_jobs;
    StreamPreparer* m_preparer; // a child: it lives on the reader's thread
};

} // namespace tunivox
