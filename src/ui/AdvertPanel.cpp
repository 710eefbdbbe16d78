#include "ui/AdvertPanel.h"

#include "platform/WebAddress.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

namespace tunivox {

namespace {
constexpr int kTimeoutMs = 10000;

QNetworkRequest requestFor(const QUrl& url) {
    QNetworkRequest request(fetchableAddress(url));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(kTimeoutMs);
    return request;
}
// What has arrived, up to `most` bytes. QIODevice::read(n) sets aside n bytes before it
// reads, and the array it returns keeps that room: asking for the whole bound on every
// arrival held 2 MiB per image in flight.
QByteArray takeAvailable(QNetworkReply* reply, qint64 most) {
    return reply->read(std::min(reply->bytesAvailable(), most));
}
} // namespace

AdvertPanel::AdvertPanel(QNetworkAccessManager* network, QWidget* parent)
    : QTextBrowser(parent), m_network(network) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        const QUrl target = fetchableAddress(m_pageUrl.resolved(link));
        if (!target.isEmpty())
            QDesktopServices::openUrl(target);
    });
}

void AdvertPanel::download(const QUrl& url, qint64 limit,
                           std::function<void(std::optional<QByteArray>, const QUrl&)> done) {
    QNetworkReply* reply = m_network->get(requestFor(url));
    reply->setReadBufferSize(64 * 1024); // the network thread waits for us rather than buffer ahead
    // The body is taken as it arrives, so that a long one (with or without a length) is cut
    // off at the bound instead of being buffered whole first.
    auto body = std::make_shared<QByteArray>();
    auto tooLong = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLong, limit] {
        body->append(takeAvailable(reply, limit + 1 - body->size()));
        if (body->size() > limit) {
            *tooLong = true;
            reply->abort();
        }
    });
    QPointer<AdvertPanel> self(this);
    connect(reply, &QNetworkReply::finished, this,
            [self, reply, body, tooLong, limit, done = std::move(done)] {
                reply->deleteLater();
                if (!self)
                    return;
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (*tooLong || reply->error() != QNetworkReply::NoError || status >= 400) {
                    done(std::nullopt, reply->url());
                    return;
                }
                body->append(takeAvailable(reply, limit + 1 - body->size()));
                if (body->size() > limit) {
                    done(std::nullopt, reply->url());
                    return;
                }
                done(*body, reply->url());
            });
}

void AdvertPanel::loadPage(const QUrl& url) {
    m_pageUrl = url;
    m_loaded = false;
    m_images.clear();
    m_imageBytes = 0;
    if (!isFetchable(url)) {
        emit pageFinished(false);
        return;
    }
    download(url, kPageLimit, [this, url](std::optional<QByteArray> body, const QUrl& finalUrl) {
        if (url != m_pageUrl)
            return; // a newer page was asked for meanwhile
        if (!body) {
            emit pageFinished(false);
            return;
        }
        document()->setBaseUrl(finalUrl);
        setHtml(QString::fromUtf8(*body));
        m_loaded = true;
        emit pageFinished(true);
    });
}

QVariant AdvertPanel::loadResource(int type, const QUrl& name) {
    if (type != QTextDocument::ImageResource)
        return {}; // no style sheets or other resources from the network
    const QUrl url = m_pageUrl.resolved(name);
    if (auto it = m_images.constFind(url); it == m_images.constEnd())
        fetchImage(url);
    else if (!it->isNull())
        return *it;
    // Never nothing: given no image, the text layout opens the page's name for it as a
    // file on this machine, relative to the working folder, with every image suffix
    // tried (a page could show the user's own pictures, and each layout and paint probed
    // the disk dozens of times). The place-holder is the one the layout shows otherwise.
    return placeholderImage();
}

const QImage& AdvertPanel::placeholderImage() {
    static const QImage placeholder = [] {
        QImage image(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-16.png"));
        if (image.isNull()) {
            image = QImage(16, 16, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
        }
        return image;
    }();
    return placeholder;
}

void AdvertPanel::fetchImage(const QUrl& url) {
    if (!isFetchable(url) || m_pending.contains(url))
        return;
    if (m_images.size() + m_pending.size() >= kMaxImages) {
        m_images.insert(url, QImage()); // beyond the page's share: never fetched
        return;
    }
    m_pending.insert(url);
    download(url, kImageLimit, [this, url](std::optional<QByteArray> data, const QUrl&) {
        m_pending.remove(url);
        QImage image;
        if (data) {
            QBuffer buffer(&*data);
            QImageReader reader(&buffer);
            reader.setAllocationLimit(16); // MiB
            image = reader.read();
        }
        keepImage(url, std::move(image));
    });
}

void AdvertPanel::keepImage(const QUrl& url, QImage image) {
    if (m_imageBytes + image.sizeInBytes() > kImageCacheBytes)
        image = QImage();
    m_imageBytes += image.sizeInBytes();
    m_images.insert(url, image); // a failed image is remembered as empty: no refetch loop
    if (image.isNull())
        return;
    document()->addResource(QTextDocument::ImageResource, url, image);
    // Lay the page out again so that the image takes its place. Marking the text dirty
    // re-lays it out as it is; writing the page out and reading it in again (as before) did
    // the same at several times the cost, for each image, on the GUI thread.
    document()->markContentsDirty(0, document()->characterCount());
}

} // namespace tunivox
