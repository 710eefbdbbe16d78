// The picture loader the cover art uses: an address in, a decoded picture or nothing out.
// The fetch runs on a worker thread and its picture is handed back to the caller's thread
// later, so the window never waits for a picture server. Only http and https addresses are
// fetched, and every fetch is bounded in time, in bytes and in the size of the decoded
// picture, so that a slow, huge or hostile picture gives no picture instead of a stuck fetch
// or exhausted memory. A cancelled fetch stops its transfer at once, and only a few workers
// are alive at a time, so titles that change faster than covers arrive pile nothing up.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QObject;
class QThread;

namespace tunivox {

struct PictureFetchLimits {
    int totalTimeoutMs = 5000;         // the whole fetch, redirects included
    qint64 maxBytes = 8 * 1024 * 1024; // bytes read from the network
    QSize maxPixels{4096, 4096};       // decoded width and height
    int allocationLimitMiB = 128;      // process-wide QImageReader allocation limit
    int maxRedirects = 5;
    int maxWorkers = 2; // alive at once: the current fetch and one cancelled one winding down
};

class PictureFetcher {
public:
    explicit PictureFetcher(PictureFetchLimits limits = {});
    // Cancels the fetches still running and waits briefly for their workers to end.
    ~PictureFetcher();
    PictureFetcher(const PictureFetcher&) = delete;
    PictureFetcher& operator=(const PictureFetcher&) = delete;

    // Starts fetching and decoding the picture at `address` and returns at once. `done` runs
    // later, from `receiver`'s event loop, with the picture, or a null image when the address
    // is not http/https, cannot be reached, answers with an error, runs past a limit or does
    // not hold a picture; it never runs once `receiver` is gone or the fetch was cancelled.
    // Call it from `receiver`'s thread.
    void fetchLater(const QString& address, QObject* receiver, std::function<void(const QImage&)> done);

    // Cancels every fetch still running or waiting for a worker: their `done` never runs, and
    // the transfers of those running stop within a tenth of a second or so.
    void cancelAll();

    // Workers started by `fetchLater` whose end has not reached this thread yet; never more
    // than `limits().maxWorkers`. Fetches beyond it wait, in order, for a worker to end.
    int liveWorkers() const { return m_live; }

    // The same fetch, waited for: blocks the calling thread, processing none of its events,
    // until the picture or nothing has arrived. For tools and tests, never the GUI thread.
    QImage fetch(const QString& address) const;

    // Decodes JPEG, PNG, GIF or BMP bytes within the limits; null otherwise.
    static QImage decode(const QByteArray& bytes, const PictureFetchLimits& limits);

    const PictureFetchLimits& limits() const { return m_limits; }

private:
    using Flag = std::shared_ptr<std::atomic<bool>>;
    struct Running {
        QPointer<QThread> worker;
        Flag cancelled; // set on the caller's thread, read by the worker too
    };
    struct Waiting {
        QUrl url;
        QPointer<QObject> receiver;
        std::function<void(const QImage&)> done;
    };
    // A started worker that decodes `url` into `*picture` unless `cancelled` is set first.
    QThread* startWorker(const QUrl& url, std::shared_ptr<QImage> picture, Flag cancelled) const;
    void start(Waiting fetch);
    void workerEnded();

    PictureFetchLimits m_limits;
    std::vector<Running> m_running;
    std::deque<Waiting> m_waiting;
    int m_live = 0;
    std::unique_ptr<QObject> m_context; // receives the workers' ends on the caller's thread
};

} // namespace tunivox
