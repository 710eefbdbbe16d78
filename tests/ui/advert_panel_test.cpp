// Advert panels against loopback servers: every download is bounded while it runs.
#include "TinyHttpServer.h"
#include "ui/AdvertPanel.h"

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QHostAddress>
#include <QImage>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace tunivox;
using tunivox::test::TinyHttpServer;

namespace {
QApplication& app() {
    static int argc = 1;
    static char name[] = "advert_panel_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: a QApplication torn down among the exit handlers outlives the input
    // devices it owns and crashes the test after it has passed.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

bool waitFor(const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QByteArray redPng(int width = 4, int height = 4) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Answers every request with a body that has no length and never ends, until the client
// goes or `cap` bytes are out. Runs on the test's thread.
class EndlessServer {
public:
    explicit EndlessServer(qint64 cap) : m_cap(cap) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (m_answered || !socket->readAll().contains("\r\n\r\n"))
                    return;
                m_answered = true;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
                sendMore(socket);
            });
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { sendMore(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { m_clientGone = true; });
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
    }
    bool done() const { return m_clientGone || m_sent >= m_cap; }
    bool clientGone() const { return m_clientGone; }
    qint64 sent() const { return m_sent; }

private:
    void sendMore(QTcpSocket* socket) {
        if (m_clientGone || m_sent >= m_cap || socket->bytesToWrite() > 0)
            return;
        const QByteArray chunk(64 * 1024, 'x');
        m_sent += socket->write(chunk);
    }
    QTcpServer m_server;
    qint64 m_cap;
    qint64 m_sent = 0;
    bool m_answered = false;
    bool m_clientGone = false;
};

struct Panel {
    QNetworkAccessManager network;
    AdvertPanel panel{&network};
    Panel() {
        panel.resize(300, 200);
        panel.show();
    }
    void load(const QString& url) {
        panel.loadPage(QUrl(url));
        ASSERT_TRUE(waitFor([&] { return panel.pageLoaded(); }, 30000));
    }
};
} // namespace

TEST(AdvertPanel, AnImageThatArrivesTakesItsPlaceOnThePage) {
    app();
    TinyHttpServer site;
    site.serve("/tall.png", "image/png", redPng(40, 120));
    site.serve("/ads.htm", "text/html", "<html><body><p>Ad</p><img src=\"/tall.png\"></body></html>");
    Panel p;
    p.load(site.url("/ads.htm"));
    // The page was laid out before the image came (its fetch starts there): once it is in,
    // the page is laid out again around it.
    ASSERT_TRUE(waitFor([&] { return !p.panel.fetchingImages(); }, 30000));
    ASSERT_TRUE(waitFor([&] { return p.panel.document()->size().height() >= 120; }, 5000))
        << "the page is " << p.panel.document()->size().height() << " px high: no room for the image";
    const QImage shown = p.panel.grab().toImage();
    int red = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            red += shown.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_GT(red, 40 * 50) << "the image is not drawn where it stands";
}

TEST(AdvertPanel, AnImageWithoutLengthIsCutOffAtItsBoundWhileItArrives) {
    app();
    constexpr qint64 cap = 64 * 1024 * 1024;
    EndlessServer images(cap);
    TinyHttpServer site;
    site.serve("/ads.htm", "text/html",
               "<html><body><img src=\"" + images.url("/big.png").toUtf8() + "\"></body></html>");
    Panel p;
    p.load(site.url("/ads.htm"));
    ASSERT_TRUE(waitFor([&] { return images.done(); }, 120000));
    EXPECT_TRUE(images.clientGone()) << "the panel took " << images.sent() << " bytes of an endless image";
    // What was in flight when the panel hung up exceeds the bound by the socket buffers
    // (several MiB on loopback); it hung up long before the end all the same.
    EXPECT_LT(images.sent(), cap / 4);
    ASSERT_TRUE(waitFor([&] { return !p.panel.fetchingImages(); }, 30000));
}

TEST(AdvertPanel, APageFetchesAtMostItsShareOfImages) {
    app();
    TinyHttpServer site;
    const QByteArray png = redPng();
    QByteArray html = "<html><body>";
    constexpr int images = 3 * AdvertPanel::kMaxImages;
    for (int i = 0; i < images; ++i) {
        const QString path = QStringLiteral("/img/%1.png").arg(i);
        site.serve(path, "image/png", png);
        html += "<img src=\"" + path.toUtf8() + "\">";
    }
    site.serve("/ads.htm", "text/html", html + "</body></html>");
    Panel p;
    p.load(site.url("/ads.htm"));
    ASSERT_TRUE(waitFor([&] { return site.requests().size() > 1 && !p.panel.fetchingImages(); }, 60000));
    // Settle: images that arrived lay the page out again, which asks for the missing ones.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    ASSERT_TRUE(waitFor([&] { return !p.panel.fetchingImages(); }, 60000));
    const int imageRequests = static_cast<int>(site.requests().size()) - 1;
    EXPECT_GT(imageRequests, 0);
    EXPECT_LE(imageRequests, AdvertPanel::kMaxImages);
}

TEST(AdvertPanel, APageNeverShowsPicturesFromThisMachine) {
    app();
    // A picture on the local disk, named by the page three ways: its absolute path, a file
    // address, and a relative name that the site does not have but the working folder does.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage green(40, 40, QImage::Format_RGB32);
    green.fill(Qt::green);
    const QString path = folder.filePath(QStringLiteral("green.png"));
    ASSERT_TRUE(green.save(path, "PNG"));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    TinyHttpServer site;
    site.serve("/ads.htm", "text/html",
               "<html><body><img src=\"" + path.toUtf8() + "\"><img src=\"" +
                   QUrl::fromLocalFile(path).toEncoded() + "\"><img src=\"green.png\"></body></html>");
    Panel p;
    p.load(site.url("/ads.htm"));
    ASSERT_TRUE(waitFor([&] { return !p.panel.fetchingImages(); }, 30000));
    const QImage shown = p.panel.grab().toImage();
    QDir::setCurrent(before);
    int greenPixels = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            greenPixels += shown.pixel(x, y) == qRgb(0, 255, 0);
    EXPECT_EQ(greenPixels, 0) << "the page showed a picture from the local disk";
}
