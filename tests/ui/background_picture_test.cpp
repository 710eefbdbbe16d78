// The background photograph is held only as far as the window shows it, with the same
// pixels as the whole picture, and the main window paints it where it always did.
#include "ui/core/BackgroundPicture.h"
#include "ui/frmTunivox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QPainter>
#include <gtest/gtest.h>

using namespace tunivox;

namespace {
const QString kPicture = QStringLiteral(TUNIVOX_SOURCE_DIR "/src/ui/assets/background.jpg");

QImage wholePicture() {
    return QImageReader(kPicture).read().convertToFormat(QImage::Format_RGB32);
}

QApplication* app() {
    static int argc = 1;
    static char name[] = "background_picture_test";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return a;
}
} // namespace

TEST(BackgroundPicture, HoldsOnlyTheShownTopLeftPartWithTheWholePicturesPixels) {
    BackgroundPicture background(kPicture);
    const QImage whole = wholePicture();
    ASSERT_EQ(background.naturalSize(), QSize(1877, 1252));
    ASSERT_EQ(whole.size(), background.naturalSize());

    struct Case {
        QSize window;
        QSize held;
    } cases[] = {
        {{1280, 990}, {1280, 990}},   // maximised on a 1280 x 1024 screen
        {{320, 640}, {320, 640}},     // shrunk: cut down from the part held
        {{2400, 800}, {1877, 800}},   // wider than the picture
        {{600, 1600}, {600, 1252}},   // taller than the picture
        {{3000, 2000}, {1877, 1252}}, // the whole picture
        {{0, 500}, {0, 0}},           // nothing shown, nothing held
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height());
        const QImage part = background.shownPart(c.window);
        ASSERT_EQ(part.size(), c.held);
        if (part.isNull())
            continue;
        EXPECT_EQ(part.convertToFormat(QImage::Format_RGB32), whole.copy(QRect(QPoint(0, 0), c.held)));
    }
}

TEST(BackgroundPicture, DecodesOnlyWhenTheWindowGrowsPastThePartHeld) {
    BackgroundPicture background(kPicture);
    EXPECT_EQ(background.decodes(), 0); // nothing decoded before the first paint
    background.shownPart({1000, 800});
    background.shownPart({1000, 800}); // repaints at one size
    background.shownPart({700, 500});  // shrinking cuts the part held
    EXPECT_EQ(background.decodes(), 1);
    background.shownPart({1100, 500}); // wider than held
    EXPECT_EQ(background.decodes(), 2);
}

TEST(BackgroundPicture, APartPreparedForTheMaximisedWindowServesEverySizeWithinIt) {
    BackgroundPicture background(kPicture);
    background.prepare({1280, 994});   // while the splash shows
    background.shownPart({320, 667});  // shown at its design size first
    background.shownPart({1280, 970}); // then maximised
    EXPECT_EQ(background.decodes(), 1);
    EXPECT_EQ(background.shownPart({320, 667}).size(), QSize(1280, 994));
    EXPECT_EQ(background.shownPart({1300, 600}).size(), QSize(1300, 600)); // past it: as before
    EXPECT_EQ(background.decodes(), 2);
    EXPECT_EQ(background.shownPart({700, 500}).size(), QSize(700, 500));
    EXPECT_EQ(background.decodes(), 2);
}

TEST(BackgroundPicture, PiecesKeptPaintWhatTheWholePartPaintedAndADroppedPixelIsDecodedAgain) {
    const QSize window(1280, 990);
    const QRegion all(QRect(QPoint(0, 0), window));
    // Roughly where the station list and the adverts lie on a maximised window.
    const QRegion shown = all - QRect(460, 0, 550, 990) - QRect(0, 500, 460, 250);
    const QColor beyond(10, 20, 30);
    auto render = [&](BackgroundPicture& background, const QRegion& needed) {
        QImage out(window, QImage::Format_RGB32);
        out.fill(Qt::black);
        QPainter painter(&out);
        painter.setClipRegion(needed); // as a paint event clips
        background.paint(painter, window, needed, beyond);
        return out;
    };
    BackgroundPicture whole(kPicture);
    BackgroundPicture trimmed(kPicture);
    const QImage expected = render(whole, shown);
    EXPECT_EQ(render(trimmed, shown), expected);
    trimmed.keepOnly(shown);
    EXPECT_LT(trimmed.heldBytes(), whole.heldBytes() * 6 / 10);
    EXPECT_EQ(render(trimmed, shown), expected);
    EXPECT_EQ(render(trimmed, QRegion(QRect(0, 0, 100, 100))), render(whole, QRegion(QRect(0, 0, 100, 100))));
    EXPECT_EQ(trimmed.decodes(), 1);

    // A paint that needs a dropped pixel (a control moved off it) has the part decoded again.
    EXPECT_EQ(render(trimmed, all), render(whole, all));
    EXPECT_EQ(trimmed.decodes(), 2);
    EXPECT_EQ(trimmed.heldBytes(), whole.heldBytes());
}

TEST(BackgroundPicture, MainWindowDropsWhatItsControlsCoverOnceSettledAndLooksTheSame) {
    app();
    frmTunivox form;
    form.resize(1280, 990);
    const QImage before = form.grab().toImage();
    const qsizetype wholeBytes = form.background().heldBytes();
    ASSERT_GT(wholeBytes, 0);
    // The window drops them by itself a while after its last resize.
    QElapsedTimer waited;
    waited.start();
    while (form.background().heldBytes() == wholeBytes && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_LT(form.background().heldBytes(), wholeBytes * 6 / 10);
    EXPECT_EQ(form.grab().toImage(), before);
    EXPECT_EQ(form.background().decodes(), 1);
}

TEST(BackgroundPicture, MainWindowPaintsThePictureFromItsTopLeftCornerAndItsColourBeyond) {
    app();
    frmTunivox form;
    // Wider than the picture. The points below lie where no control covers the window:
    // above the attribute box right of the list, in the strips that the resize leaves
    // at the right and bottom edges, and left of the list above the adverts.
    form.resize(1900, 900);
    const QImage shown = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), QSize(1900, 900));
    const QImage whole = wholePicture();
    for (const QPoint p :
         {QPoint(30, 100), QPoint(300, 250), QPoint(300, 880), QPoint(1100, 100), QPoint(1870, 890)})
        EXPECT_EQ(shown.pixel(p), whole.pixel(p)) << p.x() << "," << p.y();
    const QColor beyond = form.palette().color(QPalette::Window);
    EXPECT_EQ(QColor(shown.pixel(1880, 100)), beyond);
    EXPECT_EQ(QColor(shown.pixel(1890, 500)), beyond);
    EXPECT_EQ(QColor(shown.pixel(1880, 890)), beyond);
}
