// Bounded, synchronous picture fetch for the cover art.
//
// Why a worker thread: the caller (the now-playing update, on the GUI thread) needs the
// picture before it goes on, as the platform's loader gave it. Running a nested event loop
// on the GUI thread would let window and player events run in the middle of that update
// and re-enter the program at places where it does not expect it. Instead the fetch runs
// on a short-lived worker thread with its own event loop and network access manager, and
// the GUI thread simply waits for it, processing nothing. The worker enforces the time
// limit itself; the GUI thread's wait has its own deadline as well, so a worker that
// somehow overran could never freeze the window.
#include "PictureFetcher.h"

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
#include <memory>

namespace tunivox {

namespace {

// How much longer than its own limit the GUI thread waits for the worker before it gives
// up on it: room for tearing the worker's network objects down.
constexpr int WorkerGraceMs = 2000;

QByteArray download(const QUrl& url, const PictureFetchLimits& limits) {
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

    if (!reply->isFinished())
        loop.exec();

    if (!overLimit && reply->error() == QNetworkReply::NoError)
        body += reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool ok = !overLimit && reply->error() == QNetworkReply::NoError && status >= 200 && status < 300 &&
                    body.size() <= limits.maxBytes;
    delete reply;
    return ok ? body : QByteArray();
}

} // namespace

PictureFetcher::PictureFetcher(PictureFetchLimits limits) : m_limits(limits) {
    // A second fence behind the pixel-size check, for a header that lies about the size.
    // The limit is process-wide; it is only ever lowered here, and pictures the program
    // ships are far below it.
    const int current = QImageReader::allocationLimit();
    if (current == 0 || current > m_limits.allocationLimitMiB)
        QImageReader::setAllocationLimit(m_limits.allocationLimitMiB);
}

bool PictureFetcher::isFetchable(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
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

QImage PictureFetcher::fetch(const QString& address) const {
    const QUrl url(address);
    if (!isFetchable(url) || QCoreApplication::instance() == nullptr)
        return {};

    // Shared with the worker, which may (in theory) outlive this call.
    struct Result {
        QImage image;
    };
    auto result = std::make_shared<Result>();
    const PictureFetchLimits limits = m_limits;
    QThread* worker =
        QThread::create([result, url, limits] { result->image = decode(download(url, limits), limits); });
    worker->setObjectName(QStringLiteral("picture fetch"));
    // The thread object deletes itself once its thread has ended, whether or not this call
    // is still waiting for it then.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
    if (!worker->wait(QDeadlineTimer(limits.totalTimeoutMs + WorkerGraceMs)))
        return {};
    return result->image;
}

} // namespace tunivox
