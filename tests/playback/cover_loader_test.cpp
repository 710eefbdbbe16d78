// The cover loader over a real HTTP server on 127.0.0.1: pictures arrive, everything else
// (missing, not a picture, other schemes, no answer, too big) silently gives no picture
// within the fetch's bounds; the loader's own trap; and GetInfo's cover steps end to end,
// with the window's event loop running while a cover is on its way.
#include "FakeNowPlaying.h"
#include "HostileHttpServer.h"
#include "TinyHttpServer.h"
#include "platform/PictureFetcher.h"
#include "playback/core/CoverLoader.h"
#include "playback/core/NowPlaying.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QtEndian>
#include <atomic>
#include <gtest/gtest.h>
#include <optional>

using namespace tunivox;
using namespace tunivox::test;

namespace {

void ensureApp() {
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "cover_loader_test";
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

// Runs the event loop until `done` holds or a generous bound has passed.
// The condition is looked at once per turn and the answer is the look that ended the wait: a
// second look could see a state that changed in between (a worker thread starting or ending).
template <typename Done> bool waitFor(Done done, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    for (;;) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// What the loader delivers for `address`, waited for in the event loop.
QImage picture(CoverLoader& loader, const QString& address) {
    std::optional<QImage> delivered;
    loader.OLELoadPicture(address, [&](const QImage& picture) { delivered = picture; });
    EXPECT_TRUE(waitFor([&] { return delivered.has_value(); })) << "nothing delivered";
    return delivered.value_or(QImage());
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

    EXPECT_EQ(picture(loader, server.url("/c.jpg")).size(), QSize(64, 48));
    EXPECT_EQ(picture(loader, server.url("/c.png")).size(), QSize(50, 40));
    EXPECT_EQ(picture(loader, server.url("/c.gif")).size(), QSize(30, 20));
    EXPECT_EQ(picture(loader, server.url("/mislabelled")).size(), QSize(20, 10));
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
    EXPECT_TRUE(picture(loader, address).isNull());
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

// A server that accepts and never answers holds nothing up: the load returns at once, the
// event loop goes on (a timer fires while the fetch waits), and once the fetch's own time
// limit has passed, no picture arrives.
TEST_F(CoverLoaderTest, ServerThatNeverAnswersHoldsNothingUpAndGivesNoPicture) {
    server.hang("/slow.png");
    PictureFetchLimits limits;
    limits.totalTimeoutMs = 1000;
    PictureFetcher fetcher(limits);
    CoverLoader loader(fetcher, box.box());

    std::optional<QImage> delivered;
    loader.OLELoadPicture(server.url("/slow.png"), [&](const QImage& picture) { delivered = picture; });
    bool timerFired = false;
    QTimer::singleShot(0, [&] { timerFired = true; });
    ASSERT_TRUE(waitFor([&] { return timerFired; }));
    ASSERT_TRUE(waitFor([&] { return server.requestCount("/slow.png") == 1; }));
    EXPECT_FALSE(delivered.has_value()); // the request is in, its answer never comes

    ASSERT_TRUE(waitFor([&] { return delivered.has_value(); }));
    EXPECT_TRUE(delivered->isNull());
    EXPECT_TRUE(box.messages.isEmpty());
}

// A new load cancels the one still waiting: only the newer picture is delivered.
TEST_F(CoverLoaderTest, ANewLoadCancelsTheOneStillWaiting) {
    server.hang("/slow.png");
    server.serve("/fast.png", "image/png", encoded(12, 12, "PNG"));
    PictureFetcher fetcher; // five seconds before the hung fetch would give up by itself
    CoverLoader loader(fetcher, box.box());

    QStringList delivered;
    loader.OLELoadPicture(server.url("/slow.png"), [&](const QImage&) { delivered << "slow"; });
    ASSERT_TRUE(waitFor([&] { return server.requestCount("/slow.png") == 1; }));
    loader.OLELoadPicture(server.url("/fast.png"),
                          [&](const QImage& p) { delivered << (p.isNull() ? "none" : "fast"); });

    ASSERT_TRUE(waitFor([&] { return !delivered.isEmpty(); }));
    EXPECT_EQ(delivered, QStringList{"fast"});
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

    CoverLoader normalLoader(normal, box.box());
    CoverLoader cappedLoader(capped, box.box());

    EXPECT_EQ(picture(normalLoader, server.url("/big.bmp")).size(), QSize(300, 300));
    EXPECT_EQ(picture(normalLoader, server.url("/unannounced.bmp")).size(), QSize(300, 300));
    EXPECT_TRUE(picture(cappedLoader, server.url("/big.bmp")).isNull());
    EXPECT_TRUE(picture(cappedLoader, server.url("/unannounced.bmp")).isNull());
}

// --- superseded fetches ---------------------------------------------------------------------

// The fetch workers of this process that the system still runs, by their thread name.
int fetchThreads() {
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "picture fetch")
            ++count;
    }
    return count;
}

// A picture server that trickles a picture of 4 MiB, 40 KB a second, for as long as the fetch
// reads it. The fetch's own time limit is two minutes, so only cancelling ends a fetch within
// the tests' waits.
class TrickleTest : public CoverLoaderTest {
protected:
    test::HostileHttpServer trickle;
    std::atomic<int> transfers{0}; // connections the server is still sending on
    PictureFetchLimits limits;

    void SetUp() override {
        const auto big = [this](test::HostileHttpServer::Connection& connection) {
            ++transfers;
            if (connection.send(test::HostileHttpServer::head(
                    "HTTP/1.1 200 OK", {"Content-Type: image/bmp", "Content-Length: 4194304"})))
                while (connection.sendPaced(QByteArray(2048, 'B'), 40 * 1024)) {
                }
            --transfers;
        };
        trickle.route("/big.bmp", big);
        trickle.route("/big2.bmp", big);
        limits.totalTimeoutMs = 120000;
    }
};

TEST_F(TrickleTest, CancellingStopsTheTransferAndEndsTheWorker) {
    PictureFetcher fetcher(limits);
    QObject receiver;
    bool delivered = false;
    fetcher.fetchLater(trickle.url("/big.bmp"), &receiver, [&](const QImage&) { delivered = true; });
    ASSERT_TRUE(waitFor([&] { return transfers == 1; }));
    EXPECT_EQ(fetcher.liveWorkers(), 1);

    fetcher.cancelAll();
    EXPECT_TRUE(waitFor([&] { return transfers == 0; })) << "the transfer went on";
    EXPECT_TRUE(waitFor([&] { return fetchThreads() == 0 && fetcher.liveWorkers() == 0; }))
        << fetchThreads() << " workers still running";
    EXPECT_FALSE(delivered);
}

// Titles that change faster than covers arrive: each new load supersedes the one before, and
// never more than the bound of workers run at once, however fast the loads come; the newest
// picture still arrives.
TEST_F(TrickleTest, SupersededLoadsNeverKeepMoreThanTheBoundOfWorkers) {
    server.serve("/last.png", "image/png", encoded(16, 9, "PNG"));
    PictureFetcher fetcher(limits);
    CoverLoader loader(fetcher, box.box());
    const int bound = fetcher.limits().maxWorkers;
    QStringList delivered;
    // Two covers taking turns: each load is for another address than the one before.
    const auto requests = [&] {
        return trickle.requestCount("/big.bmp") + trickle.requestCount("/big2.bmp");
    };
    for (int load = 0; load < 12; ++load) {
        const int before = requests();
        loader.OLELoadPicture(trickle.url(load % 2 == 0 ? "/big.bmp" : "/big2.bmp"),
                              [&](const QImage&) { delivered << "superseded"; });
        EXPECT_LE(fetcher.liveWorkers(), bound);
        // Every other load waits until its transfer is under way, the others come at once.
        if (load % 2 == 1) {
            EXPECT_TRUE(waitFor([&] { return requests() > before; }));
        }
        EXPECT_TRUE(waitFor([&] { return fetchThreads() <= bound; }, 5000)) << fetchThreads() << " workers";
    }
    loader.OLELoadPicture(server.url("/last.png"), [&](const QImage& p) {
        delivered << QStringLiteral("%1x%2").arg(p.width()).arg(p.height());
    });
    ASSERT_TRUE(waitFor([&] { return !delivered.isEmpty(); }));
    EXPECT_EQ(delivered, QStringList{"16x9"});
    EXPECT_TRUE(waitFor([&] { return transfers == 0 && fetchThreads() == 0 && fetcher.liveWorkers() == 0; }))
        << transfers << " transfers, " << fetchThreads() << " workers still running";
    EXPECT_GE(requests(), 6);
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
        [&](const QString&, PictureDelivery done) {
            if (++calls == 1)
                throw errors::automation(QStringLiteral("the picture loader could not be called"));
            done(QImage(5, 5, QImage::Format_RGB32));
        },
        box.box());

    // Delivered at once either way: by the source after Retry, by the trap otherwise.
    std::optional<QImage> result;
    int deliveries = 0;
    loader.OLELoadPicture(QStringLiteral("http://127.0.0.1/c.png"), [&](const QImage& picture) {
        result = picture;
        ++deliveries;
    });

    ASSERT_EQ(box.messages.size(), 1);
    EXPECT_EQ(box.titles[0], QStringLiteral("TiveloTunivox: Error in Subroutine LoadPicture "));
    EXPECT_EQ(box.messages[0],
              QStringLiteral("Error # 440 - Automation error: the picture loader could not be "
                             "called\r\nOccurred in LoadPicture."));
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(!result->isNull(), GetParam().picture);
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
    ScriptedPlayer player{log};
    FakeView view{log};
    FakeTray tray{log};
    PictureFetcher fetcher;
    CoverLoader loader{fetcher, box.box()};
    NowPlaying np{view, player, tray, loader.asLoader(), box.box()};

    void album(const QString& title, const QString& large, const QString& medium) {
        player.item = std::make_shared<FakeItem>(std::initializer_list<std::pair<QString, QString>>{
            {"TITLE", title}, {"ADTYPE", "none"}, {"ALBUMID", "17"}, {"MCOVER", medium}, {"LCOVER", large}});
    }
};

TEST_F(CoverStepsTest, LargeCoverThatDoesNotFitIsReplacedByTheMediumOne) {
    server.serve("/cover/17.LZZZZZZZ.png", "image/png", encoded(500, 700, "PNG"));
    server.serve("/cover/17.MZZZZZZZ.png", "image/png", encoded(200, 200, "PNG"));
    album("T", server.url("/cover/17.LZZZZZZZ.png"), server.url("/cover/17.LZZZZZZZ.png"));

    np.GetInfo(); // the box's top is 10 pixels, the window 600 pixels high
    EXPECT_TRUE(view.info.startsWith("Title: T\r\n")); // the display did not wait for the cover

    ASSERT_TRUE(waitFor([&] { return view.coverVisible; }));
    EXPECT_EQ(view.cover.size(), QSize(200, 200));
    EXPECT_EQ(server.requests(), (QStringList{"/cover/17.LZZZZZZZ.png", "/cover/17.MZZZZZZZ.png"}));

    // A double-click shows the medium cover again, as it was fetched.
    np.Picture1_DblClick();
    ASSERT_TRUE(waitFor([&] { return log.count("cover 200x200") == 2; }));
    EXPECT_EQ(server.requestCount("/cover/17.MZZZZZZZ.png"), 1);
    EXPECT_TRUE(box.messages.isEmpty());
}

TEST_F(CoverStepsTest, MissingCoversLeaveTheBoxShownAndEmpty) {
    album("T", server.url("/nothing-here.png"), "smb://127.0.0.1/share/m.png");

    np.GetInfo();

    ASSERT_TRUE(waitFor([&] { return view.coverVisible; }));
    EXPECT_TRUE(view.cover.isNull());
    EXPECT_EQ(server.requests(), QStringList{"/nothing-here.png"});
    EXPECT_TRUE(box.messages.isEmpty());
    EXPECT_EQ(np.lastTitle(), QStringLiteral("T"));
}

// A cover server that never answers, on a station whose title changes: each GetInfo returns
// with its display built, the event loop runs on, and each new title waits for the one
// transfer of its cover already under way.
TEST_F(CoverStepsTest, CoverServerThatNeverAnswersHoldsNothingUp) {
    server.hang("/slow.png");
    server.serve("/fast.png", "image/png", encoded(30, 40, "PNG"));
    int titles = 0;
    for (const char* title : {"One", "Two", "Three"}) {
        album(title, server.url("/slow.png"), server.url("/slow.png"));
        np.GetInfo();
        EXPECT_EQ(view.pointer, DefaultPointer);
        EXPECT_TRUE(view.info.startsWith(QStringLiteral("Title: %1\r\n").arg(title)));
        bool timerFired = false;
        QTimer::singleShot(0, [&] { timerFired = true; });
        ASSERT_TRUE(waitFor([&] { return timerFired; }));
        ASSERT_TRUE(waitFor([&] { return server.requestCount("/slow.png") == 1; }));
        ++titles;
        EXPECT_FALSE(view.coverVisible); // hidden while its cover is on its way
    }

    album("Four", server.url("/fast.png"), server.url("/fast.png"));
    np.GetInfo();
    ASSERT_TRUE(waitFor([&] { return view.coverVisible; }));
    EXPECT_EQ(view.cover.size(), QSize(30, 40));
    EXPECT_EQ(server.requestCount("/slow.png"), 1);
    EXPECT_EQ(titles, 3);
    EXPECT_TRUE(box.messages.isEmpty());
}

// One album, many songs: the cover is fetched once, not at every title change; a cover that
// gave nothing is not asked for again either, until the next tune. Each title still shows
// its cover. (While a cover is on its way, a new title waits for the same transfer: the
// never-answering server above.)
TEST_F(CoverStepsTest, ACoverIsFetchedOnceWhileItStaysTheAlbumsCover) {
    server.serve("/cover/9.LZZZZZZZ.png", "image/png", encoded(64, 48, "PNG"));
    const QString large = server.url("/cover/9.LZZZZZZZ.png");
    const QString missing = server.url("/cover/none.png");
    int shown = 0;
    for (int title = 1; title <= 6; ++title) {
        album(QStringLiteral("Song %1").arg(title), large, large);
        np.GetInfo();
        ASSERT_TRUE(waitFor([&] { return log.count("cover 64x48") == shown + 1; })) << title;
        ++shown;
        EXPECT_TRUE(view.coverVisible);
    }
    EXPECT_EQ(server.requestCount("/cover/9.LZZZZZZZ.png"), 1);

    for (int title = 1; title <= 3; ++title) {
        album(QStringLiteral("Other %1").arg(title), missing, missing);
        np.GetInfo();
        ASSERT_TRUE(waitFor([&] { return view.coverVisible; }));
    }
    EXPECT_EQ(server.requestCount("/cover/none.png"), 1);
    loader.newTune();
    album("Next station", missing, missing);
    np.GetInfo();
    ASSERT_TRUE(waitFor([&] { return server.requestCount("/cover/none.png") == 2; }));
    EXPECT_TRUE(box.messages.isEmpty());
}

// --- late pictures ------------------------------------------------------------------------------

// A loader that keeps each request until the test answers it.
struct HeldLoader {
    std::vector<std::pair<QString, PictureDelivery>> held;
    PictureLoader loader() {
        return [this](const QString& address, PictureDelivery done) {
            held.emplace_back(address, std::move(done));
        };
    }
    void answer(const QString& address, const QImage& picture) {
        for (auto& [a, done] : held)
            if (a == address)
                done(picture);
    }
};

struct LateCase {
    const char* name;
    std::function<void(NowPlaying&, ScriptedPlayer&)> newer; // what happens before the old cover arrives
    bool coverVisible;                                       // afterwards
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

class LatePictureTest : public ::testing::TestWithParam<LateCase>, protected FakeSurroundings {
protected:
    HeldLoader held;
    NowPlaying np{view, player, tray, held.loader(), box.box()};
};

std::shared_ptr<FakeItem> albumItem(const QString& title, const QString& cover) {
    return std::make_shared<FakeItem>(std::initializer_list<std::pair<QString, QString>>{
        {"TITLE", title}, {"ADTYPE", "none"}, {"ALBUMID", "5"}, {"MCOVER", cover}, {"LCOVER", cover}});
}

// A late picture for an older display never replaces what a newer one shows.
TEST_P(LatePictureTest, NeverReplacesTheNewerDisplay) {
    player.item = albumItem("Old", "http://h/old.jpg");
    np.GetInfo();
    GetParam().newer(np, player);
    log.clear();

    QImage old(77, 77, QImage::Format_RGB32);
    held.answer("http://h/old.jpg", old);

    EXPECT_FALSE(log.contains("cover 77x77")) << log.join(", ").toStdString();
    EXPECT_NE(view.cover.size(), QSize(77, 77));
    EXPECT_EQ(view.coverVisible, GetParam().coverVisible);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LatePictureTest,
    ::testing::Values(LateCase{"newerItemWithCover",
                               [](NowPlaying& np, ScriptedPlayer& player) {
                                   player.item = albumItem("New", "http://h/new.jpg");
                                   np.GetInfo();
                               },
                               false},
                      LateCase{"newerItemWithoutAlbum",
                               [](NowPlaying& np, ScriptedPlayer& player) {
                                   player.item = std::make_shared<FakeItem>(
                                       std::initializer_list<std::pair<QString, QString>>{
                                           {"TITLE", "New"}, {"ADTYPE", "none"}});
                                   np.GetInfo();
                               },
                               false},
                      LateCase{"transition", [](NowPlaying& np, ScriptedPlayer&) { np.ClearInfo(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The newer cover, arriving first or last, is the one shown.
TEST_F(LatePictureTest, TheNewerCoverIsShownWhicheverArrivesFirst) {
    for (bool newerFirst : {true, false}) {
        player.item = albumItem(newerFirst ? "A1" : "A2", "http://h/a.jpg");
        np.GetInfo();
        player.item = albumItem(newerFirst ? "B1" : "B2", "http://h/b.jpg");
        np.GetInfo();
        const QImage a(10, 10, QImage::Format_RGB32), b(20, 20, QImage::Format_RGB32);
        if (newerFirst)
            held.answer("http://h/b.jpg", b), held.answer("http://h/a.jpg", a);
        else
            held.answer("http://h/a.jpg", a), held.answer("http://h/b.jpg", b);
        EXPECT_EQ(view.cover.size(), QSize(20, 20)) << newerFirst;
        EXPECT_TRUE(view.coverVisible);
        held.held.clear();
    }
}

// A cover that arrives while an error box is open waits for the box to close: its own steps
// may show a box (here the fit test's), and boxes never nest.
TEST_F(LatePictureTest, ACoverArrivingWhileAnErrorBoxIsOpenWaitsForItToClose) {
    player.item = albumItem("A", "http://h/a.jpg");
    np.GetInfo();
    view.twipsPerPixel = 0; // A's fit test fails with a box of its own
    player.item = albumItem("B", "http://h/b.jpg");
    player.item->set("ALBUMID", "99999"); // B's GetInfo opens the overflow box
    int open = 0, deepest = 0;
    box.whileOpen = [&] {
        deepest = std::max(deepest, ++open);
        if (box.messages.size() == 1)
            held.answer("http://h/a.jpg", QImage(8, 8, QImage::Format_RGB32));
        --open;
    };

    np.GetInfo(); // Abort: B's display is never built, so A's cover still counts

    EXPECT_EQ(deepest, 1);
    ASSERT_EQ(box.messages.size(), 2);
    EXPECT_EQ(box.messages[0], QStringLiteral("Error # 6 - Overflow\r\nOccurred in GetInfo."));
    EXPECT_EQ(box.messages[1], QStringLiteral("Error # 11 - Division by zero\r\nOccurred in GetInfo."));
    EXPECT_EQ(view.cover.size(), QSize(8, 8));
}

} // namespace
