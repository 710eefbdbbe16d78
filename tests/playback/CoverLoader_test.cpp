// The cover loader over a real HTTP server on 127.0.0.1: pictures arrive, everything else
// (missing, not a picture, other schemes, no answer, too big) silently gives no picture
// within the fetch's bounds; the loader's own trap; and GetInfo's cover steps end to end.
#include "CoverLoader.h"
#include "FakeNowPlaying.h"
#include "NowPlaying.h"
#include "PictureFetcher.h"
#include "TinyHttpServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QUrl>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace tunivox;
using namespace tunivox::test;

namespace {

void ensureApp() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "CoverLoader_test";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
}

QByteArray encoded(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray fixture(const QString& name) {
    QFile file(QStringLiteral(TUNIVOX_TEST_DATA "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data) {
        crc ^= static_cast<quint8>(ch);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), chunk.data());
    chunk += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(type + data), crc.data());
    return chunk + crc;
}

// A well-formed PNG header that claims a picture of width x height, with no pixel data.
QByteArray pngClaiming(quint32 width, quint32 height) {
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", QByteArray(64, '\0')) + pngChunk("IEND", {});
}

// Built first: the server's thread and the fetches need the application object.
struct AppReady {
    AppReady() { ensureApp(); }
};

class CoverLoaderTest : public ::testing::Test {
protected:
    AppReady app;
    TinyHttpServer server;
    ScriptedBox box;
};

TEST_F(CoverLoaderTest, FetchesJpegPngAndGif) {
    server.serve("/c.jpg", "image/jpeg", encoded(64, 48, "JPG"));
    server.serve("/c.png", "image/png", encoded(50, 40, "PNG"));
    server.serve("/c.gif", "image/gif", fixture("cover.gif"));
    // The body decides, not the type the server claims.
    server.serve("/mislabelled", "text/plain", encoded(20, 10, "PNG"));
    PictureFetcher fetcher;
    CoverLoader loader(fetcher, box.box());

    EXPECT_EQ(loader.OLELoadPicture(server.url("/c.jpg")).size(), QSize(64, 48));
    EXPECT_EQ(loader.OLELoadPicture(server.url("/c.png")).size(), QSize(50, 40));
    EXPECT_EQ(loader.OLELoadPicture(server.url("/c.gif")).size(), QSize(30, 20));
    EXPECT_EQ(loader.OLELoadPicture(server.url("/mislabelled")).size(), QSize(20, 10));
    EXPECT_TRUE(box.messages.isEmpty());
}

TEST_F(CoverLoaderTest, FollowsRedirectsUpToTheLimit) {
    server.serve("/c.png", "image/png", encoded(8, 8, "PNG"));
    server.redirect("/one", server.url("/c.png").toLatin1());
    for (int i = 0; i < 6; ++i)
        server.redirect(QStringLiteral("/hop%1").arg(i),
                        server.url(QStringLiteral("/hop%1").arg(i + 1)).toLatin1());
    server.redirect("/hop6", server.url("/c.png").toLatin1());
    server.redirect("/toFile", "file:///etc/hostname");
    PictureFetcher fetcher;

    EXPECT_EQ(fetcher.fetch(server.url("/one")).size(), QSize(8, 8));
    EXPECT_TRUE(fetcher.fetch(server.url("/hop1")).isNull());          // six redirects
    EXPECT_EQ(fetcher.fetch(server.url("/hop2")).size(), QSize(8, 8)); // five
    EXPECT_TRUE(fetcher.fetch(server.url("/toFile")).isNull());
}

struct NoPictureCase {
    const char* name;
    QString address; // "@" stands for the server's base address
};

class NoPictureTest : public CoverLoaderTest, public ::testing::WithParamInterface<NoPictureCase> {};

// No picture and no message, whatever the reason.
TEST_P(NoPictureTest, GivesNoPictureSilently) {
    server.notFound("/missing.png", encoded(10, 10, "PNG")); // a picture, but with 404
    server.serve("/page.html", "text/html", "<html><body>not a picture</body></html>");
    server.serve("/empty.png", "image/png", QByteArray());
    server.serve(
        "/svg", "image/svg+xml",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>)");
    server.serve("/truncated.png", "image/png", encoded(40, 40, "PNG").left(60));
    server.serve("/huge.png", "image/png", pngClaiming(60000, 60000));
    server.serve("/wide.png", "image/png", pngClaiming(4097, 1));
    PictureFetcher fetcher;
    CoverLoader loader(fetcher, box.box());

    QString address = GetParam().address;
    address.replace(QLatin1Char('@'), server.url(QString()));
    EXPECT_TRUE(loader.OLELoadPicture(address).isNull());
    EXPECT_TRUE(box.messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoPictureTest,
    ::testing::Values(NoPictureCase{"empty", ""}, NoPictureCase{"notFound", "@/missing.png"},
                      NoPictureCase{"html", "@/page.html"}, NoPictureCase{"emptyBody", "@/empty.png"},
                      NoPictureCase{"svgIsNotACover", "@/svg"}, NoPictureCase{"truncated", "@/truncated.png"},
                      NoPictureCase{"hugeDimensions", "@/huge.png"}, NoPictureCase{"tooWide", "@/wide.png"},
                      NoPictureCase{"nothingListening", "http://127.0.0.1:1/c.png"},
                      NoPictureCase{"fileScheme", "file://" TUNIVOX_TEST_DATA "/cover.gif"},
                      NoPictureCase{"barePath", TUNIVOX_TEST_DATA "/cover.gif"},
                      NoPictureCase{"smb", "smb://127.0.0.1/share/cover.gif"},
                      NoPictureCase{"ftp", "ftp://127.0.0.1/cover.gif"},
                      NoPictureCase{"noHost", "http:///cover.gif"}),
    [](const auto& info) { return std::string(info.param.name); });

// The fetch is bounded: a server that accepts and never answers gives no picture once the
// time limit has passed, not a window frozen for good.
TEST_F(CoverLoaderTest, ServerThatNeverAnswersGivesNoPictureWithinTheBound) {
    server.hang("/slow.png");
    PictureFetchLimits limits;
    limits.totalTimeoutMs = 1000;
    PictureFetcher fetcher(limits);
    CoverLoader loader(fetcher, box.box());

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(loader.OLELoadPicture(server.url("/slow.png")).isNull());
    // The bound, with wide room for a loaded machine; not a measure of speed.
    EXPECT_LT(clock.elapsed(), limits.totalTimeoutMs + 4000);
    EXPECT_EQ(server.requestCount("/slow.png"), 1);
    EXPECT_TRUE(box.messages.isEmpty());
}

// A real picture larger than the byte cap is not taken, whether the server announces its
// length or not.
TEST_F(CoverLoaderTest, PictureBeyondTheByteCapGivesNoPicture) {
    const QByteArray big = encoded(300, 300, "BMP"); // about 360 KB
    server.serve("/big.bmp", "image/bmp", big);
    TinyHttpServer::Response unannounced;
    unannounced.contentType = "image/bmp";
    unannounced.body = big;
    unannounced.omitLength = true;
    server.route("/unannounced.bmp", unannounced);
    PictureFetchLimits limits;
    limits.maxBytes = 64 * 1024;
    PictureFetcher capped(limits);
    PictureFetcher normal;

    EXPECT_EQ(normal.fetch(server.url("/big.bmp")).size(), QSize(300, 300));
    EXPECT_EQ(normal.fetch(server.url("/unannounced.bmp")).size(), QSize(300, 300));
    EXPECT_TRUE(capped.fetch(server.url("/big.bmp")).isNull());
    EXPECT_TRUE(capped.fetch(server.url("/unannounced.bmp")).isNull());
}

// --- the loader's own trap ----------------------------------------------------------------------

struct TrapCase {
    const char* name;
    BoxAnswer answer;
    bool picture;
    int calls;
};

class LoaderTrapTest : public ::testing::TestWithParam<TrapCase> {};

TEST_P(LoaderTrapTest, AFailingLoaderShowsTheLoadPictureBox) {
    ScriptedBox box;
    box.answers = {GetParam().answer};
    int calls = 0;
    CoverLoader loader(
        [&](const QString&) {
            if (++calls == 1)
                throw errors::automation(QStringLiteral("the picture loader could not be called"));
            return QImage(5, 5, QImage::Format_RGB32);
        },
        box.box());

    const QImage result = loader.OLELoadPicture(QStringLiteral("http://127.0.0.1/c.png"));

    ASSERT_EQ(box.messages.size(), 1);
    EXPECT_EQ(box.titles[0], QStringLiteral("TiveloTunivox: Error in Subroutine LoadPicture "));
    EXPECT_EQ(box.messages[0],
              QStringLiteral("Error # 440 - Automation error: the picture loader could not be "
                             "called\r\nOccurred in LoadPicture."));
    EXPECT_EQ(!result.isNull(), GetParam().picture);
    EXPECT_EQ(calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoaderTrapTest,
                         ::testing::Values(TrapCase{"retry", BoxAnswer::Retry, true, 2},
                                           TrapCase{"ignore", BoxAnswer::Ignore, false, 1},
                                           TrapCase{"abort", BoxAnswer::Abort, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- GetInfo's covers, end to end ---------------------------------------------------------------

class CoverStepsTest : public CoverLoaderTest {
protected:
    QStringList log;
    FakePlayer player{log};
    FakeView view{log};
    FakeTray tray{log};
    PictureFetcher fetcher;
    CoverLoader loader{fetcher, box.box()};
    NowPlaying np{view, player, tray, loader.asLoader(), box.box()};
};

TEST_F(CoverStepsTest, LargeCoverThatDoesNotFitIsReplacedByTheMediumOne) {
    server.serve("/cover/17.LZZZZZZZ.png", "image/png", encoded(500, 700, "PNG"));
    server.serve("/cover/17.MZZZZZZZ.png", "image/png", encoded(200, 200, "PNG"));
    player.item = std::make_shared<FakeItem>(
        std::initializer_list<std::pair<QString, QString>>{{"TITLE", "T"},
                                                           {"ADTYPE", "none"},
                                                           {"ALBUMID", "17"},
                                                           {"MCOVER", server.url("/cover/17.LZZZZZZZ.png")},
                                                           {"LCOVER", server.url("/cover/17.LZZZZZZZ.png")}});

    np.GetInfo(); // the box's top is 10 pixels, the window 600 pixels high

    EXPECT_EQ(view.cover.size(), QSize(200, 200));
    EXPECT_TRUE(view.coverVisible);
    EXPECT_EQ(server.requests(), (QStringList{"/cover/17.LZZZZZZZ.png", "/cover/17.MZZZZZZZ.png"}));

    np.Picture1_DblClick();
    EXPECT_EQ(server.requestCount("/cover/17.MZZZZZZZ.png"), 2);
    EXPECT_EQ(view.cover.size(), QSize(200, 200));
    EXPECT_TRUE(box.messages.isEmpty());
}

TEST_F(CoverStepsTest, MissingCoversLeaveTheBoxShownAndEmpty) {
    player.item = std::make_shared<FakeItem>(
        std::initializer_list<std::pair<QString, QString>>{{"TITLE", "T"},
                                                           {"ADTYPE", "none"},
                                                           {"ALBUMID", "3"},
                                                           {"MCOVER", "smb://127.0.0.1/share/m.png"},
                                                           {"LCOVER", server.url("/nothing-here.png")}});

    np.GetInfo();

    EXPECT_TRUE(view.cover.isNull());
    EXPECT_TRUE(view.coverVisible);
    EXPECT_EQ(server.requests(), QStringList{"/nothing-here.png"});
    EXPECT_TRUE(box.messages.isEmpty());
    EXPECT_EQ(np.lastTitle(), QStringLiteral("T"));
}

} // namespace
