// Restoring the remembered row at start-up, and tuning a row.
#include "MemorySettings.h"
#include "PlayerTestApp.h"
#include "StartedApp.h"
#include "TinyHttpServer.h"
#include "app/TunivoxApp.h"
#include "ui/frmTunivox.h"

#include <QApplication>
#include <QMouseEvent>
#include <gtest/gtest.h>

using namespace tunivox;

namespace {
// Runs the program with in-memory settings and checks what happens to the remembered row at
// start-up and on a double click. Started seeds the stored channel, replaces the tray notice with
// a recorder and then shows the window, in that order, so that start-up already sees both. Tests
// select a station by name, call List1_DblClick() directly, and read the results from the player's
// URL, the settings and the recorded notices. The last test sends a real mouse press and watches a
// local relay instead.
struct Started {
    MemorySettings settings;
    TunivoxApp tunivox{settings};
    QStringList notices;
    explicit Started(const QString* stored = nullptr) {
        testApplication();
        if (stored)
            settings.setChannel(*stored);
        // The recorder captures this, so a Started must stay where it was built and not be copied
        // or moved.
        tunivox.seams().trayNotice = [this](const QString& station) { notices << station; };
        tunivox.showMainWindow();
    }
    frmTunivox& form() { return *tunivox.form(); }
    QListWidget* list() { return form().List1; }
    // Reads the selection rather than the current row, and gives -1 when nothing is selected.
    int selectedRow() {
        const auto selected = list()->selectedItems();
        return selected.isEmpty() ? -1 : list()->row(selected.first());
    }
    void selectByName(const QString& name) {
        list()->setCurrentItem(list()->findItems(name, Qt::MatchExactly).value(0));
    }
};

struct RestoreCase {
    const char* stored; // nullptr: nothing stored
    int selectedRow;
};
} // namespace

class Restore : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(Restore, SelectsTheRememberedRowAndPlaysNothing) {
    const RestoreCase c = GetParam();
    // A null pointer means nothing was stored, which is a different case from a stored empty text,
    // so the null is passed on to Started and not turned into a string.
    const QString stored = c.stored ? QString::fromUtf8(c.stored) : QString();
    Started started(c.stored ? &stored : nullptr);
    EXPECT_EQ(started.selectedRow(), c.selectedRow);
    EXPECT_EQ(started.form().MPlayer->URL(), QString());
    EXPECT_EQ(started.form().lblFormatCaption(), QStringLiteral("Double Click to Select a format..."));
    EXPECT_TRUE(started.settings.writes.isEmpty());
    EXPECT_TRUE(started.form().isVisible());
}

// Text that is no number selects row 0, and a leading space is accepted. Halves go to the even
// neighbour: 2.5 gives 2 and 3.5 gives 4. With 95 rows the last valid one is 94, so 95 selects
// nothing.
INSTANTIATE_TEST_SUITE_P(Cases, Restore,
                         ::testing::Values(RestoreCase{nullptr, 0}, RestoreCase{"5", 5}, RestoreCase{" 7", 7},
                                           RestoreCase{"abc", 0}, RestoreCase{"2.5", 2},
                                           RestoreCase{"3.5", 4}, RestoreCase{"-1", -1},
                                           RestoreCase{"94", 94},
                                           // Out of range: start-up goes on with no row.
                                           RestoreCase{"95", -1}, RestoreCase{"99999", -1},
                                           RestoreCase{"-7", -1}));

struct TuneCase {
    const char* name;
    const char* path;
};

class Tune : public ::testing::TestWithParam<TuneCase> {};

TEST_P(Tune, HandsTheStationsAddressAndRemembersTheRow) {
    Started started;
    const QString name = QString::fromUtf8(GetParam().name);
    started.selectByName(name);
    const int row = started.selectedRow();
    // Stops here when the name is not in the list, since the checks below would then compare
    // against row -1.
    ASSERT_GE(row, 0);
    started.tunivox.List1_DblClick();
    // The address is the relay base set by testApplication() followed by the station number, not
    // the row: Radio Nepal carries number 17 and ends in kelvora17.
    EXPECT_EQ(started.form().MPlayer->URL(),
              QStringLiteral("http://127.0.0.1:9") + QString::fromUtf8(GetParam().path));
    EXPECT_EQ(started.settings.channel(), QString::number(row));
    EXPECT_EQ(started.form().lblFormatCaption(), name);
    EXPECT_EQ(started.notices, QStringList{name});
    // The window need not be active: the widget it will give the focus to is the player.
    EXPECT_EQ(started.form().focusWidget(), started.form().MPlayer);
}

INSTANTIATE_TEST_SUITE_P(Cases, Tune,
                         ::testing::Values(TuneCase{"Tivelo Playlist", "/listen/kelvora1"},
                                           TuneCase{"Hindi Radio Mera Sangeet", "/listen/kelvora3"},
                                           TuneCase{"Bombay Beasts", "/listen/kelvora102"},
                                           TuneCase{"What's Latest", "/listen/kelvora93"},
                                           TuneCase{"Radio Nepal", "/listen/kelvora17"}));

TEST(Tuning, TheSettingIsWrittenBeforeTheAddressIsHandedOver) {
    Started started;
    started.selectByName(QStringLiteral("Hits FM"));
    // The starting text differs from an empty URL, so the check also fails if the setting is never
    // written.
    QString urlWhenWritten = QStringLiteral("no write");
    started.settings.onSave = [&] { urlWhenWritten = started.form().MPlayer->URL(); };
    started.tunivox.List1_DblClick();
    EXPECT_EQ(urlWhenWritten, QString());
    EXPECT_TRUE(started.form().MPlayer->URL().endsWith(QStringLiteral("/listen/kelvora5")));
}

// Tuning the playing station again is not skipped: the second double click writes the setting and
// raises the notice once more, hence two of each.
TEST(Tuning, SameStationAgainHandsTheSameAddressAgain) {
    Started started;
    started.selectByName(QStringLiteral("Nepal FM"));
    started.tunivox.List1_DblClick();
    const QString first = started.form().MPlayer->URL();
    started.tunivox.List1_DblClick();
    EXPECT_EQ(started.form().MPlayer->URL(), first);
    EXPECT_EQ(started.notices.size(), 2);
    EXPECT_EQ(started.settings.writes.size(), 2);
}

TEST(Tuning, NoSelectionWritesMinusOneAndHandsNoAddress) {
    // The stored -1 is what leaves the list without a selection; with nothing stored, row 0 would
    // be selected.
    const QString stored = QStringLiteral("-1");
    Started started(&stored);
    started.tunivox.List1_DblClick();
    EXPECT_EQ(started.settings.channel(), QStringLiteral("-1"));
    EXPECT_EQ(started.form().MPlayer->URL(), QString());
    EXPECT_TRUE(started.notices.isEmpty());
}

TEST(Tuning, AFailingSettingsWriteDoesNotStopTuning) {
    Started started;
    started.settings.readOnly = true;
    started.selectByName(QStringLiteral("Radio Nepal"));
    started.tunivox.List1_DblClick();
    EXPECT_TRUE(started.form().MPlayer->URL().endsWith(QStringLiteral("/listen/kelvora17")));
}

TEST(Tuning, RestartSelectsTheTunedRowNotTheLastSelected) {
    MemorySettings shared;
    {
        Started first;
        first.selectByName(QStringLiteral("Radio Nepal"));
        first.tunivox.List1_DblClick();
        first.selectByName(QStringLiteral("Hits FM")); // browsing writes nothing
        // The values are copied out because first, with its settings, ends at the closing brace.
        shared.values = first.settings.values;
    }
    const QString stored = shared.channel();
    Started second(&stored);
    // Without a selected row, item(-1) would be null and the next line would dereference it.
    ASSERT_GE(second.selectedRow(), 0);
    EXPECT_EQ(second.list()->item(second.selectedRow())->text(), QStringLiteral("Radio Nepal"));
    EXPECT_EQ(second.form().MPlayer->URL(), QString());
}

// A press on a row (a double-click's first press) gets its station ready: its playlist is
// asked of the relay. The remembered row selected at start-up asks the relay for nothing.
TEST(Tuning, APressOnARowGetsItsStationReadyAndTheRestoredRowNothing) {
    // The first call of testApplication() points TUNIVOX_RELAY at the closed port, so it must come
    // before the local relay's address is set, and that in turn before Started builds the program.
    testApplication();
    test::TinyHttpServer relay;
    qputenv("TUNIVOX_RELAY", relay.url(QString()).toUtf8());
    const QString stored = QStringLiteral("5");
    Started started(&stored);
    ASSERT_EQ(started.selectedRow(), 5);
    QListWidget* list = started.list();
    // The request path uses the station number stored in the row, which is not the row index 7.
    const int station = list->item(7)->data(Qt::UserRole).toInt();
    const QString wanted = QStringLiteral("/listen/kelvora%1").arg(station);
    relay.serve(wanted, "application/octet-stream", "<asx version=\"3.0\"></asx>");
    // The start opened a connection to the relay and asked nothing on it.
    ASSERT_TRUE(test::waitUntil([&] { return relay.connectionCount() >= 1; }, 10000));
    EXPECT_TRUE(relay.requests().isEmpty());
    // visualItemRect() is in viewport coordinates, so the press goes to the viewport and not to
    // the list itself. No release or second press follows, so nothing is tuned and the player's
    // URL stays empty.
    const QPointF at = list->visualItemRect(list->item(7)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    // The result is kept and asserted only after the relay address is put back, because a failing
    // ASSERT leaves the test at once and later tests would inherit this relay's address.
    const bool asked = test::waitUntil([&] { return relay.requestCount(wanted) == 1; }, 10000);
    qputenv("TUNIVOX_RELAY", "http://127.0.0.1:9");
    ASSERT_TRUE(asked) << relay.requests().join(' ').toStdString();
    // Had the restore prepared its row, that request would have come first.
    EXPECT_EQ(relay.requests(), QStringList{wanted});
    EXPECT_EQ(started.form().MPlayer->URL(), QString());
}
