// The main window's controls, resize handling, caption, hover hint, splash and exit.
#include "../app/MemorySettings.h"
#include "../app/StartedApp.h"
#include "app/TunivoxApp.h"
#include "ui/AdvertPanel.h"
#include "ui/Splash.h"
#include "ui/frmTunivox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tunivox;

namespace {
// Every test needs the application object before it creates widgets; the splash tests call this
// directly, the others through Started.
QApplication* app() {
    return testApplication();
}

// Brings up the main window at once through showMainWindow(), with no splash. settings is declared
// before tunivox because tunivox is built from it; members are destroyed in reverse order, so
// settings also outlives it.
struct Started {
    MemorySettings settings;
    TunivoxApp tunivox{settings};
    Started() {
        app();
        tunivox.showMainWindow();
    }
    // Dereferences without a check, so it may be used only while the main window is loaded; form()
    // is null before that, as the splash hand-over test shows.
    frmTunivox& form() { return *tunivox.form(); }
};

// The designed pixel places are the twips at 96 dpi (15 twips a pixel); the offscreen
// screen of the tests has it. Elsewhere they scale, the checks made in twips still ran, and
// the test says it skipped the pixel checks.
#define skipUnlessDesignDpi(twipsPerPixel)                                                                   \
    if (!qFuzzyCompare((twipsPerPixel), 15.0f))                                                              \
    GTEST_SKIP() << "the designed pixel places hold at 96 dpi; this screen has " << 1440.0 / (twipsPerPixel) \
                 << " dpi"

// Handling one event can post others (a state change brings a resize, a resize a layout), so
// several passes are made. It doesn't wait for timers that aren't due yet.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}
} // namespace

TEST(MainWindow, DesignTimeState) {
    Started s;
    frmTunivox& f = s.form();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Tivelo Tunivox"));
    EXPECT_EQ(f.lblStatus->text(), QStringLiteral("Player Status"));
    EXPECT_EQ(f.lblFormat->text(), QStringLiteral("Double Click to Select a format..."));
    EXPECT_EQ(f.Label1->text(), QStringLiteral("Advertisements"));
    EXPECT_EQ(f.text1Text(),
              QStringLiteral("The Attributes of the current song will be displayed here...\r\n"));
    EXPECT_FALSE(f.Picture1->isVisible());
    EXPECT_EQ(f.Timer1->interval(), 100);
    EXPECT_EQ(f.Updates->toolTip(), QStringLiteral("Clcik Here to Check For Latest Updates"));
    EXPECT_EQ(f.Updates->picture().size(), QSize(47, 10));
    EXPECT_EQ(f.Picture1->picture().size(), QSize(182, 100));
    EXPECT_EQ(f.List1->palette().color(QPalette::Base), QColor(255, 192, 192));
    // ASSERT rather than EXPECT, because the lines below index into the list and must not run with
    // fewer actions.
    ASSERT_EQ(f.mnuPopup->actions().size(), 3);
    EXPECT_EQ(f.mnuPopup->actions()[0]->text(), QStringLiteral("&Show"));
    EXPECT_TRUE(f.mnuPopup->actions()[1]->isSeparator());
    EXPECT_EQ(f.mnuPopup->actions()[2]->text(), QStringLiteral("&Exit"));
    EXPECT_EQ(f.mnuPopup->defaultAction(), f.mnuShow);
    // The skip returns from the test body, so whatever holds at any dpi has to be checked above
    // this line and only pixel places below it.
    skipUnlessDesignDpi(f.twipsPerPixelX());
    // The height depends on the window's size, so it's compared with itself and only place and
    // width are pinned: 8400 twips / 15 = 560 pixels.
    EXPECT_EQ(f.List1->geometry(), QRect(464, 0, 560, f.List1->height()));
    EXPECT_EQ(f.MPlayer->geometry(), QRect(0, 416, 465, 65));
    EXPECT_EQ(f.Scriptlet2[1]->geometry(), QRect(400, 616, 65, 121));
    EXPECT_EQ(f.Updates->geometry(), QRect(408, 456, 49, 9));
}

TEST(MainWindow, StackingAndFocusOrder) {
    Started s;
    frmTunivox& f = s.form();
    QList<QWidget*> backToFront;
    for (QObject* child : f.children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow())
            backToFront << w;
    auto at = [&](QWidget* w) { return backToFront.indexOf(w); };
    EXPECT_LT(at(f.lblStatus), at(f.lblinfo));
    EXPECT_LT(at(f.lblinfo), at(f.lblFormat));
    EXPECT_LT(at(f.lblFormat), at(f.Label1));
    EXPECT_LT(at(f.Label1), at(f.MPlayer));
    EXPECT_LT(at(f.MPlayer), at(f.Text1));
    EXPECT_LT(at(f.Text1), at(f.List1));
    EXPECT_LT(at(f.List1), at(f.Picture1));
    EXPECT_LT(at(f.Picture1), at(f.Updates));
    EXPECT_LT(at(f.Updates), at(f.Scriptlet3[0]));
    // Tab order among every control Tab reaches, starting at the list: the player's own
    // controls left to right inside it, the updates button after the listing.
    const auto bar = [&f](const char* name) {
        return f.MPlayer->findChild<QWidget*>(QString::fromLatin1(name));
    };
    const QList<QWidget*> focusable = {f.List1,         f.MPlayer,       bar("playPause"), bar("stop"),
                                       bar("previous"), bar("next"),     bar("mute"),      bar("volume"),
                                       f.Text1,         f.Updates,       f.Scriptlet1[1],  f.Scriptlet2[0],
                                       f.Scriptlet3[0], f.Scriptlet3[1], f.Scriptlet2[1],  f.Scriptlet1[0]};
    ASSERT_FALSE(focusable.contains(nullptr));
    QList<QWidget*> chain;
    QWidget* w = f.List1;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && !chain.contains(w))
            chain << w;
        w = w->nextInFocusChain();
    } while (w != f.List1);
    EXPECT_EQ(chain, focusable);
    EXPECT_EQ(f.focusWidget(), f.List1);
    // Tab leaves the attribute listing instead of going into it as a character.
    EXPECT_TRUE(f.Text1->tabChangesFocus());
}

TEST(MainWindow, LabelsShowDoubledAmpersandsOnceAndTextAsPlainText) {
    EXPECT_EQ(labelDisplayText(QStringLiteral("Rock && Roll")), QStringLiteral("Rock & Roll"));
    EXPECT_EQ(labelDisplayText(QStringLiteral("&Show")), QStringLiteral("Show"));
    // Read from the left, the first two ampersands make one shown "&" and the third, standing
    // alone, is dropped as a shortcut mark.
    EXPECT_EQ(labelDisplayText(QStringLiteral("a &&& b")), QStringLiteral("a & b"));
    Started s;
    // The caption is returned exactly as set, while the label gets a converted copy: "&&" becomes
    // "&" and "\r\n" becomes "\n". Plain text format keeps <b> visible as characters instead of
    // turning it into bold.
    s.form().setLblinfoCaption(QStringLiteral("Title: <b>x</b> && y\r\n"));
    EXPECT_EQ(s.form().lblinfo->textFormat(), Qt::PlainText);
    EXPECT_EQ(s.form().lblinfo->text(), QStringLiteral("Title: <b>x</b> & y\n"));
    EXPECT_EQ(s.form().lblinfoCaption(), QStringLiteral("Title: <b>x</b> && y\r\n"));
}

TEST(MainWindow, StartUpMaximisesAndRecordsTheState) {
    Started s;
    settle();
    EXPECT_TRUE(s.form().isVisible());
    EXPECT_EQ(s.form().WindowState(), StateMaximised);
    EXPECT_EQ(s.form().m_LastWindowState, StateMaximised);
}

TEST(MainWindow, ResizeToTheStartUpSizeStretchesListAndTextBoxHeights) {
    Started s;
    frmTunivox& f = s.form();
    // The window starts maximised, so it's made normal and left to settle before the width is
    // noted and a size is set.
    f.setWindowStateCode(StateNormal);
    settle();
    const int widthBefore = f.Text1->width();
    f.setSizeTwips(4800, 10000);
    settle();
    const float tpp = f.twipsPerPixelY();
    // At 15 twips a pixel 10000 twips are 666.67 pixels; less the list's top of 0 and 40 that is
    // 626.67. The cast cuts it to 626 where rounding would give 627.
    EXPECT_EQ(f.List1->height(), static_cast<int>(10000 / tpp - 0 - 40));
    EXPECT_EQ(f.Text1->height(), static_cast<int>(10000 / tpp - f.Text1->y() - 40));
    EXPECT_EQ(f.Text1->width(), widthBefore); // 320 - 472 - 15 < 0: refused
    // A resize stretches the list's height only; its width stays at the designed 8400 twips.
    EXPECT_EQ(f.List1->width(), qRound(8400 / f.twipsPerPixelX()));
    EXPECT_EQ(f.m_LastWindowState, StateNormal);
    skipUnlessDesignDpi(tpp);
    EXPECT_EQ(f.List1->height(), 626);
    EXPECT_EQ(f.Text1->height(), 442);
}

TEST(MainWindow, MinimisingHidesAndKeepsTheLastState) {
    Started s;
    frmTunivox& f = s.form();
    settle();
    // Without a known value beforehand, the last check couldn't show that minimising left the
    // recorded state alone.
    ASSERT_EQ(f.m_LastWindowState, StateMaximised);
    f.setWindowStateCode(StateMinimised);
    settle();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.m_LastWindowState, StateMaximised);
}

TEST(MainWindow, CaptionFollowsTheNowPlayingLineOnlyOnceThereIsOne) {
    Started s;
    frmTunivox& f = s.form();
    f.setWindowTitle(QStringLiteral("Skipping Ad..."));
    f.Timer1_Timer();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Skipping Ad...")); // no line yet: untouched
    f.setCaptionText(QString());
    EXPECT_FALSE(f.Timer1->isActive()); // nothing to show: no ticks at all
    f.setCaptionText(QStringLiteral("Song ; Artist = A; Album = B"));
    EXPECT_TRUE(f.Timer1->isActive());
    // settle() below processes events, and a running 100 ms timer could slip in extra ticks and
    // shift the title further.
    f.Timer1->stop(); // the ticks below are counted by hand
    f.Timer1_Timer();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Song ; Artist = A; Album = B"));
    f.setWindowStateCode(StateMinimised);
    settle();
    // Minimised, the title scrolls: after these two ticks it has lost one character, "Song"
    // becoming "ong". In the normal or maximised window the tick above showed the line whole.
    f.Timer1_Timer();
    f.Timer1_Timer();
    EXPECT_EQ(f.windowTitle(), QStringLiteral("ong ; Artist = A; Album = B"));
}

TEST(MainWindow, HoverHintNamesTheRowUnderThePointer) {
    Started s;
    frmTunivox& f = s.form();
    f.setWindowStateCode(StateNormal);
    // At 96 dpi this is about 1333 pixels wide, enough for the list, which ends at 464 + 560 =
    // 1024.
    f.setSizeTwips(20000, 10000);
    settle();
    // value(0) gives a null pointer when no row matches, so the assertion stops the test before
    // the item is used.
    QListWidgetItem* item = f.List1->findItems(QStringLiteral("Nepal FM"), Qt::MatchExactly).value(0);
    ASSERT_TRUE(item);
    // visualItemRect() answers in viewport coordinates, so the row must be scrolled into view for
    // its centre to be a point the pointer can reach.
    f.List1->scrollToItem(item);
    settle();
    const QPoint inside = f.List1->visualItemRect(item).center();
    f.List1_MouseMove(Qt::NoButton, inside);
    EXPECT_EQ(f.List1->toolTip(), QStringLiteral("Select Nepal FM"));

    // A button held: the tooltip stays, the list still comes to the front.
    f.Picture1->raise();
    f.List1_MouseMove(Qt::LeftButton, QPoint(2, 2));
    EXPECT_EQ(f.List1->toolTip(), QStringLiteral("Select Nepal FM"));
    // raise() moves a widget to the end of its parent's children, so being last means being in
    // front, ahead of the Picture1 raised just before.
    EXPECT_EQ(f.children().last(), static_cast<QObject*>(f.List1));

    f.List1_MouseMove(Qt::NoButton, QPoint(2, f.List1->viewport()->height() + 50)); // outside
    EXPECT_EQ(f.List1->toolTip(), QString());

    // Through real mouse events on the list's surface.
    QMouseEvent move(QEvent::MouseMove, inside, f.List1->viewport()->mapToGlobal(inside), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // The tooltip was emptied just above, so the text can only come from this event. It goes to
    // the viewport, which is where a scroll area receives the mouse.
    QApplication::sendEvent(f.List1->viewport(), &move);
    EXPECT_EQ(f.List1->toolTip(), QStringLiteral("Select Nepal FM"));
}

TEST(Splash, HandsOverOnceAfterOneInterval) {
    app();
    int shown = 0;
    QElapsedTimer clock;
    qint64 handedOverAt = -1;
    // No delete follows: the splash destroys itself after handing over, which the QPointer below
    // detects by turning null.
    auto* splash = new Splash([&] {
        ++shown;
        handedOverAt = clock.elapsed();
    });
    clock.start();
    splash->show();
    // At 96 dpi the size is 3015 / 15 = 201 by 1575 / 15 = 105 pixels.
    EXPECT_EQ(splash->size(), QSize(qRound(3015 / (1440.0 / splash->logicalDpiX())),
                                    qRound(1575 / (1440.0 / splash->logicalDpiY()))));
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    QPointer<Splash> watch(splash);
    QEventLoop loop;
    // The loop runs well past the first hand-over, so a timer that kept repeating at about that
    // pace would raise the count above one.
    QTimer::singleShot(2600, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(shown, 1);
    EXPECT_GE(handedOverAt, 900);
    EXPECT_TRUE(watch.isNull()); // unloaded, its timer gone with it
}

TEST(Splash, MainWindowIsBuiltHiddenWhileTheSplashShowsAndShownAtTheHandOver) {
    app();
    MemorySettings settings;
    TunivoxApp tunivox(settings);
    tunivox.start();
    // tunivox.form() is still null in this phase, so the prepared window has to be found among the
    // application's top-level widgets.
    const auto hiddenMainWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<frmTunivox*>(w); form && !form->isVisible())
                return form;
        return static_cast<frmTunivox*>(nullptr);
    };
    QElapsedTimer clock;
    clock.start();
    // Waits in slices of at most 20 ms and looks again after each; the time limit turns a window
    // that never comes into a failed assertion instead of a hang.
    while (!hiddenMainWindow() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    QPointer<frmTunivox> prepared = hiddenMainWindow();
    ASSERT_TRUE(prepared) << "no main window was prepared while the splash showed";
    EXPECT_EQ(tunivox.form(), nullptr); // not loaded yet: nothing of it on screen
    const int rows = prepared->List1->count();
    EXPECT_GT(rows, 90);
    // The clock still runs from the start of the first wait, so 10 seconds is the limit for both
    // waits together.
    while (!tunivox.form() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // The window shown must be the very object prepared earlier, not a second one.
    EXPECT_EQ(tunivox.form(), prepared.data());
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(prepared->isVisible());
    EXPECT_EQ(prepared->List1->count(), rows); // the catalogue once, not twice
    tunivox.exitProgram();
}

TEST(MainWindow, StationRowsOfOneHeightLieWhereMeasuredRowsWould) {
    Started s;
    QListWidget* list = s.form().List1;
    ASSERT_TRUE(list->uniformItemSizes()); // one row's size stands for all: cheaper repaints
    // Forces the layout now, so the rectangles are read from finished positions and not from a
    // layout still pending.
    list->doItemsLayout();
    std::vector<QRect> uniform;
    for (int i = 0; i < list->count(); ++i)
        uniform.push_back(list->visualItemRect(list->item(i)));
    // With the flag off the view asks each row for its own size, which gives the measured
    // positions to compare with those saved above.
    list->setUniformItemSizes(false);
    list->doItemsLayout();
    for (int i = 0; i < list->count(); ++i)
        EXPECT_EQ(list->visualItemRect(list->item(i)), uniform[i]) << list->item(i)->text().toStdString();
}

TEST(Shutdown, ExitAndCloseEndTheEventLoop) {
    for (int road = 0; road < 2; ++road) {
        Started s;
        int unloads = 0;
        // The hook is called with false when it's removed, so counting those calls shows that
        // shutdown ran once and not twice.
        s.tunivox.seams().mediaKeyHook = [&](bool install) {
            if (!install)
                ++unloads;
        };
        QEventLoop loop;
        QObject::connect(&s.tunivox, &TunivoxApp::finished, &loop, &QEventLoop::quit);
        // Ends the loop with code 1 if finished never arrives, while quit gives 0; the exec()
        // result below tells the two apart.
        QTimer::singleShot(5000, &loop, [&] { loop.exit(1); });
        if (road == 0)
            s.form().mnuExit->trigger();
        else
            s.form().close();
        EXPECT_EQ(loop.exec(), 0) << "road " << road;
        EXPECT_EQ(unloads, 1);
    }
}
