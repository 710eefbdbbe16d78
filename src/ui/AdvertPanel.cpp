#include "AdvertPanel.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace tunivox {

namespace {
constexpr qint64 kPageLimit = 512 * 1024;
constexpr qint64 kImageLimit = 2 * 1024 * 1024;
constexpr int kTimeoutMs = 10000;

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https");
}

QNetworkRequest requestFor(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(kTimeoutMs);
    return request;
}
} // namespace

AdvertPanel::AdvertPanel(QNetworkAccessManager* network, QWidget* parent)
    : QTextBrowser(parent), m_network(network) {
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) {
        const QUrl target = m_pageUrl.resolved(link);
        if (isWebAddress(target))
            QDesktopServices::openUrl(target);
    });
}

QByteArray AdvertPanel::readBounded(QNetworkReply* reply, qint64 limit) {
    QByteArray data = reply->read(limit + 1);
    if (data.size() > limit)
        return {};
    return data;
}

void AdvertPanel::loadPage(const QUrl& url) {
    m_pageUrl = url;
    m_loaded = false;
    if (!isWebAddress(url)) {
        emit pageFinished(false);
        return;
    }
    QNetworkReply* reply = m_network->get(requestFor(url));
    QPointer<AdvertPanel> self(this);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kPageLimit)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, self, reply] {
        reply->deleteLater();
        if (!self)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status >= 400) {
            emit pageFinished(false);
            return;
        }
        const QByteArray body = readBounded(reply, kPageLimit);
        document()->setBaseUrl(reply->url());
        setHtml(QString::fromUtf8(body));
        m_loaded = true;
        emit pageFinished(true);
    });
}

QVariant AdvertPanel::loadResource(int type, const QUrl& name) {
    if (type != QTextDocument::ImageResource)
        return {}; // no style sheets or other resources from the network
    const QUrl url = m_pageUrl.resolved(name);
    if (auto it = m_images.constFind(url); it != m_images.constEnd())
        return *it;
    fetchImage(url);
    return {};
}

void AdvertPanel::fetchImage(const QUrl& url) {
    if (!isWebAddress(url) || m_pending.contains(url))
        return;
    m_pending.insert(url);
    QNetworkReply* reply = m_network->get(requestFor(url));
    QPointer<AdvertPanel> self(this);
    connect(reply, &QNetworkReply::finished, this, [this, self, reply, url] {
        reply->deleteLater();
        if (!self)
            return;
        QByteArray data = readBounded(reply, kImageLimit);
        QBuffer buffer(&data);
        QImageReader reader(&buffer);
        reader.setAllocationLimit(16); // MiB
        QImage image = reader.read();
        m_images.insert(url, image); // a failed image is remembered as empty: no refetch loop
        if (!image.isNull()) {
            document()->addResource(QTextDocument::ImageResource, url, image);
            // Lay the page out again so that the image takes its place.
            const QString html = toHtml();
            setHtml(html);
        }
    });
}

} // namespace tunivox
