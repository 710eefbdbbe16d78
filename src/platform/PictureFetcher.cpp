// Bounded picture fetch for the cover art, on a worker thread.
//
// Each fetch runs on a short-lived worker thread with its own event loop and network access
// manager, which enforces the time and byte limits itself and decodes the picture there too,
// so that neither a slow server nor a large picture costs the caller's thread anything. The
// picture comes back through the worker's `finished` signal, queued to the caller's receiver.
// Cancelling a fetch sets a flag its worker's event loop looks at every few tens of
// milliseconds; the worker then aborts the transfer and ends. Workers beyond the bound are
// not started until one ends, so a station whose title changes faster than its covers
// arrive keeps at most that many downloads running.
#include "platform/PictureFetcher.h"

#include "platform/WebAddress.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>

namespace tunivox {

namespace {

// How much longer than its own limit a blocking fetch waits for the worker before it gives
// up on it, and how long the fetcher's end waits for cancelled workers: room for tearing
// the worker's network objects down.
constexpr int WorkerGraceMs = 2000;
// How often a worker looks whether its fetch was cancelled.
constexpr int CancelCheckMs = 50;

QByteArray download(const QUrl& url, const PictureFetchLimits& limits, const std::atomic<bool>& cancelled) {
    if (cancelled)
        return {};
    QEventLoop loop;
    QNetworkAccessManager manager;

    QNetworkRequest request(url);
    // Redirects stay on http/https and never go from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(limits.maxRedirects);
    request.setTransferTimeout(limits.totalTimeoutMs);
    // Asking for the bytes as they are keeps Qt from inflating a compressed body, so the byte
    // cap holds for what is decoded too.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("Accept", "image/*");

    QNetworkReply* reply = manager.get(request);
    QByteArray body;
    bool overLimit = false;

    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limits.maxBytes) {
            overLimit = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        body += reply->readAll();
        if (body.size() > limits.maxBytes) {
            overLimit = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(limits.totalTimeoutMs, &loop, [reply] { reply->abort(); });
    QTimer cancelCheck;
    QObject::connect(&cancelCheck, &QTimer::timeout, &loop, [&] {
        if (cancelled)
            reply->abort();
    });
    cancelCheck.start(CancelCheckMs);

    // The worker's own loop: it runs this thread's events only, never the GUI thread's.
    if (!reply->isFinished())
        loop.exec();

    const bool complete =
        reply->isFinished() && !overLimit && !cancelled && reply->error() == QNetworkReply::NoError;
    if (complete)
        body += reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = complete && status >= 200 && status < 300 && body.size() <= limits.maxBytes;
    delete reply;
    return ok ? body : QByteArray();
}

// The address as it is fetched, or empty when it is not fetched at all (not http/https, or no
// application object to run the worker's network objects).
QUrl addressToFetch(const QString& address) {
    return QCoreApplication::instance() == nullptr ? QUrl() : fetchableAddress(QUrl(address));
}

} // namespace

PictureFetcher::PictureFetcher(PictureFetchLimits limits)
    : m_limits(limits), m_context(std::make_unique<QObject>()) {
    m_limits.maxWorkers = std::max(1, m_limits.maxWorkers);
    // A second fence behind the pixel-size check, for a header that lies about the size.
    // The limit is process-wide; it is only ever lowered here, and pictures the program
    // ships are far below it.
    const int current = QImageReader::allocationLimit();
    if (current == 0 || current > m_limits.allocationLimitMiB)
        QImageReader::setAllocationLimit(m_limits.allocationLimitMiB);
}

QImage PictureFetcher::decode(const QByteArray& bytes, const PictureFetchLimits& limits) {
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png" && format != "gif" && format != "bmp")
        return {};
    // The header's size decides before a single pixel is allocated.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > limits.maxPixels.width() ||
        size.height() > limits.maxPixels.height())
        return {};
    QImage image;
    if (!reader.read(&image) || image.width() > limits.maxPixels.width() ||
        image.height() > limits.maxPixels.height())
        return {};
    return image;
}

PictureFetcher::~PictureFetcher() {
    cancelAll();
    for (const Running& fetch : m_running)
        if (fetch.worker)
            fetch.worker->wait(QDeadlineTimer(WorkerGraceMs));
}

QThread* PictureFetcher::startWorker(const QUrl& url, std::shared_ptr<QImage> picture, Flag cancelled) const {
    const PictureFetchLimits limits = m_limits;
    QThread* worker = QThread::create(
        [picture, url, limits, cancelled] { *picture = decode(download(url, limits, *cancelled), limits); });
    worker->setObjectName(QStringLiteral("picture fetch"));
    // The thread object deletes itself once its thread has ended, whether or not anyone is
    // still interested in the picture then.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    return worker;
}

void PictureFetcher::fetchLater(const QString& address, QObject* receiver,
                                std::function<void(const QImage&)> done) {
    const QUrl url = addressToFetch(address);
    if (url.isEmpty()) {
        // Nothing to fetch: no picture, delivered like any other answer.
        QMetaObject::invokeMethod(
            receiver, [done = std::move(done)] { done(QImage()); }, Qt::QueuedConnection);
        return;
    }
    Waiting fetch{url, receiver, std::move(done)};
    if (m_live < m_limits.maxWorkers)
        start(std::move(fetch));
    else
        m_waiting.push_back(std::move(fetch));
}

void PictureFetcher::start(Waiting fetch) {
    std::erase_if(m_running, [](const Running& running) { return running.worker.isNull(); });
    auto picture = std::make_shared<QImage>();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QThread* worker = startWorker(fetch.url, picture, cancelled);
    ++m_live;
    QObject::connect(
        worker, &QThread::finished, m_context.get(), [this] { workerEnded(); }, Qt::QueuedConnection);
    if (fetch.receiver)
        QObject::connect(
            worker, &QThread::finished, fetch.receiver,
            [picture, cancelled, done = std::move(fetch.done)] {
                if (!*cancelled)
                    done(*picture);
            },
            Qt::QueuedConnection);
    m_running.push_back({worker, cancelled});
}

void PictureFetcher::workerEnded() {
    --m_live;
    while (m_live < m_limits.maxWorkers && !m_waiting.empty()) {
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (next.receiver)
            start(std::move(next));
    }
}

void PictureFetcher::cancelAll() {
    m_waiting.clear();
    for (const Running& fetch : m_running)
        *fetch.cancelled = true;
}

QImage PictureFetcher::fetch(const QString& address) const {
    const QUrl url = addressToFetch(address);
    if (url.isEmpty())
        return {};
    auto picture = std::make_shared<QImage>();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QThread* worker = startWorker(url, picture, cancelled);
    if (!worker->wait(QDeadlineTimer(m_limits.totalTimeoutMs + WorkerGraceMs))) {
        *cancelled = true;
        return {};
    }
    return *picture;
}

} // namespace tunivox
