// An advert panel: a lightweight HTML view (no browser engine, no scripts) showing one
// page of the maker's web site, with its images fetched over HTTP. Links open in the
// default browser, http and https only. A page that cannot be loaded leaves it empty.
#pragma once

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextBrowser>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tunivox {

class AdvertPanel : public QTextBrowser {
    Q_OBJECT
public:
    AdvertPanel(QNetworkAccessManager* network, QWidget* parent = nullptr);
    void loadPage(const QUrl& url);
    QUrl pageUrl() const { return m_pageUrl; }
    bool pageLoaded() const { return m_loaded; }
    // Whether image downloads are still under way.
    bool fetchingImages() const { return !m_pending.isEmpty(); }

    // Bounds of one page: its own bytes, one image's bytes, how many images it may fetch
    // and the decoded pixels it may keep.
    static constexpr qint64 kPageLimit = 512 * 1024;
    static constexpr qint64 kImageLimit = 2 * 1024 * 1024;
    static constexpr int kMaxImages = 32;
    static constexpr qint64 kImageCacheBytes = 32 * 1024 * 1024;
    // What an image shows until it has arrived, and for good if it cannot be had.
    static const QImage& placeholderImage();

signals:
    void pageFinished(bool ok);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void fetchImage(const QUrl& url);
    void keepImage(const QUrl& url, QImage image);
    // Downloads `url`, never holding more than `limit` bytes of it: a longer body is cut off
    // as it arrives. `done` gets the body, or nothing on any failure, and the address
    // it came from after redirects.
    void download(const QUrl& url, qint64 limit,
                  std::function<void(std::optional<QByteArray>, const QUrl&)> done);

    QNetworkAccessManager* m_network;
    QUrl m_pageUrl;
    QHash<QUrl, QImage> m_images; // a failed or refused image is kept as an empty one
    qint64 m_imageBytes = 0;
    QSet<QUrl> m_pending;
    bool m_loaded = false;
};

} // namespace tunivox
