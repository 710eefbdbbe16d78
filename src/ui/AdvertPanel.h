// An advert panel: a lightweight HTML view (no browser engine, no scripts) showing one
// page of the maker's web site, with its images fetched over HTTP. Links open in the
// default browser, http and https only. A page that cannot be loaded leaves it empty.
#pragma once

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextBrowser>
#include <QUrl>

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

signals:
    void pageFinished(bool ok);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void fetchImage(const QUrl& url);
    static QByteArray readBounded(QNetworkReply* reply, qint64 limit);

    QNetworkAccessManager* m_network;
    QUrl m_pageUrl;
    QHash<QUrl, QImage> m_images;
    QSet<QUrl> m_pending;
    bool m_loaded = false;
};

} // namespace tunivox
