// The main window's tray behaviour: start-up greeting, tuning notice, restore on a left
// double click, the pop-up menu on the right button; and the binding to a real window,
// whose own mouse movements never reach the tray component.
#include "DesktopTestApp.h"
#include "desktop/TrayWidgets.h"
#include "desktop/core/TrayBehaviour.h"

#include "FakeTrayWindow.h"
#include "RecordingShell.h"
#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

using namespace tunivox;
using namespace tunivox::notify;
using tunivox::test::RecordingShell;

namespace {

struct FakeHost : TrayHost {
    std::vector<std::string> log;
    int16_t last = 2;
    QString format = QStringLiteral("Hits FM");
    void setWindowState(int16_t state) override { log.push_back("state" + std::to_string(state)); }
    void showWindow() override { log.push_back("show"); }
    int16_t lastWindowState() const override { return last; }
    QString lblFormatCaption() const override { return format; }
    void popupTrayMenu() override { log.push_back("popup"); }
};

class TrayBehaviourTest : public ::testing::Test {
protected:
    void SetUp() override { shell.log = &host.log; }
    void setUp() {
        behaviour.setUpTray(window, [this] { host.log.push_back("events"); });
        host.log.clear();
        shell.calls.clear();
    }
    FakeHost host;
    RecordingShell shell;
    test::FakeTrayWindow window{42, 7};
    TrayBehaviour behaviour{host, shell};
};

const QString Greeting = QStringLiteral("Tivelo Tunivox\r\nDouble Click a format\r\nto start the Player.");

} // namespace

TEST_F(TrayBehaviourTest, StartUpShowsTheIconWithTheGreetingAndAGreetingBalloon) {
    behaviour.setUpTray(window, [this] { host.log.push_back("events"); });
    // The tooltip write's own refresh does nothing: the icon is not shown yet. The window
    // is not shown by any of it.
    EXPECT_EQ(host.log,
              (std::vector<std::string>{"shell0", "shell4", "shell1", "events", "shell3", "shell1"}));
    const Record& add = shell.calls.front().record;
    EXPECT_EQ(readText(add, OffSzTip, SizeSzTip), Greeting);
    const Record& balloon = shell.calls.back().record;
    EXPECT_EQ(readU32(balloon, OffUFlags), NIF_INFO);
    EXPECT_EQ(readText(balloon, OffSzInfo, SizeSzInfo), Greeting);
    EXPECT_EQ(readText(balloon, OffSzInfoTitle, SizeSzInfoTitle), QStringLiteral("Tivelo Tunivox"));
    EXPECT_EQ(readU32(balloon, OffDwInfoFlags), 17u);
    EXPECT_EQ(readU32(balloon, OffUTimeout), 1000u);
}

TEST_F(TrayBehaviourTest, TuningAnnouncesTheStationInTooltipAndBalloon) {
    setUp();
    behaviour.announceTuning();
    // Tooltip write with auto-refresh, one more refresh, then the balloon.
    EXPECT_EQ(host.log, (std::vector<std::string>{"shell1", "events", "shell3", "shell1", "events", "shell3",
                                                  "shell1"}));
    EXPECT_EQ(readText(shell.calls[0].record, OffSzTip, SizeSzTip), QStringLiteral("Connecting to Hits FM"));
    const Record& balloon = shell.calls.back().record;
    EXPECT_EQ(readText(balloon, OffSzInfo, SizeSzInfo), QStringLiteral("Connecting to Hits FM"));
    EXPECT_EQ(readText(balloon, OffSzInfoTitle, SizeSzInfoTitle), QStringLiteral("Tivelo Tunivox"));
    EXPECT_EQ(readU32(balloon, OffDwInfoFlags), 17u);
}

TEST_F(TrayBehaviourTest, IconActionsFromTheLayer) {
    setUp();
    struct Row {
        std::vector<int32_t> codes;
        int16_t lastState;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {{513, 514, 515}, 2, {"state2", "show"}}, // left double click restores, maximised
        {{513, 514, 515}, 0, {"state0", "show"}}, // ... or in the normal size
        {{516, 518}, 2, {"popup"}},               // right double click: menu from the press only
        {{516, 517}, 2, {"popup"}},               // right click
        {{513, 514}, 2, {}},                      // left single click
        {{1026, 1027, 1028, 1029}, 2, {}},        // balloon events
    };
    for (const Row& row : rows) {
        host.log.clear();
        host.last = row.lastState;
        for (int32_t code : row.codes)
            shell.sink(code);
        EXPECT_EQ(host.log, row.expected) << row.codes.front() << " last " << row.lastState;
    }
}

TEST_F(TrayBehaviourTest, DestroyingTheComponentRemovesTheIcon) {
    setUp();
    behaviour.releaseTray();
    EXPECT_EQ(host.log, (std::vector<std::string>{"shell2"}));
}

TEST(TrayWindowBinding, TheWindowsOwnMouseMovesAreNeverTakenForNotifications) {
    desktoptest::qtApp();
    QWidget form;
    form.resize(1100, 300);
    form.setMouseTracking(true);
    form.show();
    WidgetTrayWindow binding(&form);
    EXPECT_NE(binding.windowHandle(), 0u);
    EXPECT_NE(binding.iconHandle(), 0u);

    FakeHost host;
    RecordingShell shell;
    TrayBehaviour behaviour(host, shell);
    behaviour.setUpTray(binding, [] {});
    host.log.clear();
    // Pointer movements over the window at the X of a left double click and of a right
    // press: the component has no entry for them, so nothing restores or pops up.
    for (int x : {515, 516, 1029}) {
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), QPointF(x, 10), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&form, &move);
    }
    EXPECT_TRUE(host.log.empty());
    shell.sink(516); // the same code from the tray layer does act
    EXPECT_EQ(host.log, (std::vector<std::string>{"popup"}));
}

TEST(TrayMenu, PopsUpWithShowAsTheDefaultItem) {
    desktoptest::qtApp();
    QMenu mnuPopup(QStringLiteral("Popup"));
    QAction* mnuShow = mnuPopup.addAction(QStringLiteral("&Show"));
    mnuPopup.addSeparator();
    mnuPopup.addAction(QStringLiteral("&Exit"));
    popupTrayMenu(&mnuPopup, mnuShow);
    EXPECT_TRUE(mnuPopup.isVisible());
    EXPECT_EQ(mnuPopup.defaultAction(), mnuShow);
    mnuPopup.close();
}
