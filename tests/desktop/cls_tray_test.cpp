// The tray component: its notification record byte for byte, the shell calls each
// operation makes, the notification decoding table and the removal on destruction.
#include "desktop/core/clsTray.h"

#include "FakeTrayWindow.h"
#include "RecordingShell.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tunivox;
using namespace tunivox::notify;
using tunivox::test::RecordingShell;

namespace {

// Drives the tray component through its public calls and reads back the raw record it hands to the
// shell. RecordingShell keeps each message with its record and holds the sink through which
// notification codes come back in. The fixture's pending-events hook writes into the same call
// list, so one list shows the order of everything. The window and icon handles have four different
// bytes each, which makes a wrong byte order visible in the record.
struct FakeWindow : tunivox::test::FakeTrayWindow {
    FakeWindow() : FakeTrayWindow(0x00010203, 0xA1B2C3D4) {}
};

// The mouse handlers get the button by reference and overwrite it with 7 after recording it. A
// later event must still carry its own button, so a write by one handler must not leak into the
// next notification.
struct RecordingEvents : clsTrayEvents {
    std::vector<std::pair<TrayEvent, int16_t>> raised;
    void DoubleClick(int16_t& Button) override {
        raised.push_back({TrayEvent::DoubleClick, Button});
        Button = 7;
    }
    void MouseDown(int16_t& Button) override {
        raised.push_back({TrayEvent::MouseDown, Button});
        Button = 7;
    }
    void MouseUp(int16_t& Button) override { raised.push_back({TrayEvent::MouseUp, Button}); }
    void BalloonTimeout() override { raised.push_back({TrayEvent::BalloonTimeout, 0}); }
    void BalloonClicked() override { raised.push_back({TrayEvent::BalloonClicked, 0}); }
    void BalloonShow() override { raised.push_back({TrayEvent::BalloonShow, 0}); }
    void BalloonHide() override { raised.push_back({TrayEvent::BalloonHide, 0}); }
};

// The text stops at the first NUL, as the truncation test shows: a 128-unit tooltip field reads
// back as 127 characters. Tooltip() on the component returns the NULs as well.
QString field(const Record& r, std::size_t offset, std::size_t size) {
    return readText(r, offset, size);
}

bool allZero(const Record& r, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (r[i] != 0)
            return false;
    return true;
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The marker 0xFFFF with an empty record goes into the shell's call list, where it shows
        // at which point between two shell calls the component let pending events run.
        tray.setProcessPendingEvents([this] { shell.calls.push_back({0xFFFF, {}}); });
        tray.Initialize(window);
    }
    // Declared before the tray and so destroyed after it: the tray holds on to the shell and may
    // still send its delete message from its destructor.
    RecordingShell shell;
    FakeWindow window;
    clsTray tray{shell};
};

} // namespace

TEST_F(TrayTest, InitializeFillsTheBindingFieldsLittleEndianAndNothingElse) {
    const Record& r = tray.notifyData();
    EXPECT_EQ(r.size(), 936u);
    // Six 32-bit fields, low byte first: 936 is 0x3A8 and so stands as A8 03 00 00. The icon
    // handle appears twice, once as the identifier and once as the icon.
    EXPECT_EQ((std::vector<uint8_t>(r.begin(), r.begin() + 24)),
              (std::vector<uint8_t>{0xA8, 0x03, 0,    0,       // cbSize 936
                                    0x03, 0x02, 0x01, 0x00,    // hWnd
                                    0xD4, 0xC3, 0xB2, 0xA1,    // uID = icon handle
                                    0,    0,    0,    0,       // uFlags
                                    0x00, 0x02, 0,    0,       // uCallbackMessage 0x200
                                    0xD4, 0xC3, 0xB2, 0xA1})); // hIcon
    EXPECT_EQ(readU32(r, OffUTimeout), 1000u);
    EXPECT_TRUE(allZero(r, OffSzTip, OffUTimeout));
    EXPECT_TRUE(allZero(r, OffSzInfoTitle, RecordSize));
    EXPECT_EQ(window.scaleSet, 1);
    EXPECT_TRUE(shell.calls.empty());
}

TEST_F(TrayTest, AddIconSendsAddThenVersionWithTheTimeoutUntouched) {
    tray.AddIcon();
    ASSERT_EQ(shell.messages(), (std::vector<uint32_t>{NIM_ADD, NIM_SETVERSION}));
    // Flags 7 is message 1 + icon 2 + tip 4. The version call goes out with 1000 still in
    // uTimeout.
    for (const auto& call : shell.calls) {
        EXPECT_EQ(readU32(call.record, OffUFlags), 7u);
        EXPECT_EQ(readU32(call.record, OffUTimeout), 1000u);
    }
    tray.AddIcon(); // already shown: nothing
    EXPECT_EQ(shell.calls.size(), 2u);
}

TEST_F(TrayTest, RefreshLetsPendingEventsRunBetweenModifyAndFocus) {
    tray.Refresh(); // no icon yet
    EXPECT_TRUE(shell.calls.empty());
    tray.AddIcon();
    shell.calls.clear();
    tray.Refresh();
    EXPECT_EQ(shell.messages(), (std::vector<uint32_t>{NIM_MODIFY, 0xFFFF, NIM_SETFOCUS}));
    EXPECT_EQ(readU32(shell.calls[0].record, OffUFlags), 7u);
}

TEST_F(TrayTest, TextFieldsKeepAtMostTheirSizeLessOneUnits) {
    // Each text is longer than its field: 128, 256 and 64 units of two bytes, of which the last is
    // kept for the NUL. The balloon needs the icon shown first, otherwise its texts would not be
    // stored.
    tray.setTooltip(QString(150, u't'));
    tray.AddIcon();
    tray.ShowBalloonTip(QString(300, u'm'), QString(100, u'T'), 17, 1000);
    const Record& r = tray.notifyData();
    EXPECT_EQ(field(r, OffSzTip, SizeSzTip), QString(127, u't'));
    EXPECT_EQ(field(r, OffSzInfo, SizeSzInfo), QString(255, u'm'));
    EXPECT_EQ(field(r, OffSzInfoTitle, SizeSzInfoTitle), QString(63, u'T'));
    // The last unit of each field is the NUL.
    EXPECT_EQ(r[OffSzTip + SizeSzTip - 2], 0);
    EXPECT_EQ(r[OffSzInfo + SizeSzInfo - 2], 0);
    EXPECT_EQ(r[OffSzInfoTitle + SizeSzInfoTitle - 2], 0);
    // Neighbours are untouched.
    EXPECT_EQ(readU32(r, OffDwState), 0u);
    EXPECT_EQ(readU32(r, OffDwStateMask), 0u);
}

TEST_F(TrayTest, TooltipReadsBackAsTheWholeFieldAndAnEmptyTextClearsIt) {
    tray.setTooltip(QStringLiteral("abc"));
    EXPECT_EQ(tray.Tooltip(), QStringLiteral("abc") + QString(125, QChar(u'\0')));
    // A longer text first, so the clear must also zero what lay beyond.
    tray.setTooltip(QString(40, u'x'));
    tray.setTooltip(QString());
    EXPECT_EQ(tray.Tooltip(), QString(128, QChar(u'\0')));
    // UTF-16 little-endian in the record.
    tray.setTooltip(QStringLiteral("\u0928"));
    EXPECT_EQ(tray.notifyData()[OffSzTip], 0x28);
    EXPECT_EQ(tray.notifyData()[OffSzTip + 1], 0x09);
}

TEST_F(TrayTest, AutoRefreshRefreshesOnTooltipAndIconWrites) {
    tray.AddIcon();
    shell.calls.clear();
    tray.setTooltip(QStringLiteral("a"));
    EXPECT_TRUE(shell.calls.empty());
    tray.setAutoRefresh(-1);
    tray.setTooltip(QStringLiteral("b"));
    tray.setIcon(0x55);
    // Each write gives three entries, so 0 to 2 belong to the tooltip and 3 to 5 to the icon.
    // Entry 0 already carries the new text: the record is written before the refresh sends it.
    EXPECT_EQ(shell.messages(),
              (std::vector<uint32_t>{NIM_MODIFY, 0xFFFF, NIM_SETFOCUS, NIM_MODIFY, 0xFFFF, NIM_SETFOCUS}));
    EXPECT_EQ(field(shell.calls[0].record, OffSzTip, SizeSzTip), QStringLiteral("b"));
    EXPECT_EQ(readU32(shell.calls[3].record, OffHIcon), 0x55u);
    EXPECT_EQ(readU32(shell.calls[3].record, OffUID), 0xA1B2C3D4u); // uID keeps its value
    EXPECT_EQ(tray.Icon(), 0x55);
}

TEST_F(TrayTest, BalloonBeforeTheIconIsShownStoresNothing) {
    // A copy of the whole record, so the comparison also covers the timeout and flags passed to
    // the call.
    const Record before = tray.notifyData();
    tray.ShowBalloonTip(QStringLiteral("hello"), QStringLiteral("title"), 17, 5000);
    EXPECT_EQ(tray.notifyData(), before);
    EXPECT_TRUE(shell.calls.empty());
}

TEST_F(TrayTest, BalloonSendsInfoOnlyAndAnEmptyMessageShowsThePreviousOneAgain) {
    tray.AddIcon();
    shell.calls.clear();
    tray.ShowBalloonTip(QStringLiteral("first text"), QStringLiteral("first title"), 17, 1500);
    tray.ShowBalloonTip(QString(), QString(), 2, 3000);
    // A balloon is a single modify, without the pending events and focus of a refresh. The second
    // call keeps the two texts but takes its own timeout 3000 and flags 2.
    ASSERT_EQ(shell.messages(), (std::vector<uint32_t>{NIM_MODIFY, NIM_MODIFY}));
    const Record& r = shell.calls[1].record;
    EXPECT_EQ(readU32(r, OffUFlags), NIF_INFO);
    EXPECT_EQ(field(r, OffSzInfo, SizeSzInfo), QStringLiteral("first text"));
    EXPECT_EQ(field(r, OffSzInfoTitle, SizeSzInfoTitle), QStringLiteral("first title"));
    EXPECT_EQ(readU32(r, OffUTimeout), 3000u);
    EXPECT_EQ(readU32(r, OffDwInfoFlags), 2u);
}

TEST_F(TrayTest, RemoveAndAddAgainShowsTheLastTooltip) {
    tray.RemoveIcon(); // nothing shown: nothing happens
    EXPECT_TRUE(shell.calls.empty());
    tray.setTooltip(QStringLiteral("last words"));
    tray.AddIcon();
    tray.RemoveIcon();
    tray.RemoveIcon();
    tray.AddIcon();
    // The second RemoveIcon adds no entry, and entry 3 is the second NIM_ADD. Removal leaves the
    // tooltip in the record, so the icon returns with its text.
    EXPECT_EQ(shell.messages(),
              (std::vector<uint32_t>{NIM_ADD, NIM_SETVERSION, NIM_DELETE, NIM_ADD, NIM_SETVERSION}));
    EXPECT_EQ(field(shell.calls[3].record, OffSzTip, SizeSzTip), QStringLiteral("last words"));
}

TEST(TrayLifetime, DestructionRemovesAShownIconAndStopsNotifications) {
    RecordingShell shell;
    FakeWindow window;
    {
        clsTray tray(shell);
        tray.Initialize(window);
        tray.AddIcon();
        ASSERT_TRUE(shell.sink);
    }
    EXPECT_EQ(shell.messages().back(), NIM_DELETE);
    EXPECT_FALSE(shell.sink);

    shell.calls.clear();
    { clsTray neverShown(shell); }
    EXPECT_TRUE(shell.calls.empty());
}

TEST(TrayDecoding, NotificationTable) {
    struct Row {
        int32_t code;
        DecodedNotification expected;
    };
    // Rows with {} expect no event. They include the neighbours of both code groups, 512 and 519
    // for the buttons and 1025 and 1030 for the balloon. 0x200 is 512 again, the value the record
    // holds as its callback message.
    const Row rows[] = {
        {513, {TrayEvent::MouseDown, 0}},
        {514, {TrayEvent::MouseUp, 0}},
        {515, {TrayEvent::DoubleClick, 0}},
        {516, {TrayEvent::MouseDown, 1}},
        {517, {}}, // the right button's release raises nothing
        {518, {TrayEvent::DoubleClick, 1}},
        {1026, {TrayEvent::BalloonShow, 0}},
        {1027, {TrayEvent::BalloonHide, 0}},
        {1028, {TrayEvent::BalloonTimeout, 0}},
        {1029, {TrayEvent::BalloonClicked, 0}},
        {512, {}},
        {519, {}},
        {1025, {}},
        {1030, {}},
        {0x200, {}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(decodeNotification(row.code), row.expected) << row.code;
}

TEST(TrayDecoding, NotificationsFromTheLayerRaiseOneEventEach) {
    RecordingShell shell;
    // The sink is in place as soon as the tray is constructed; decoding needs neither Initialize
    // nor a window.
    clsTray tray(shell);
    RecordingEvents events;
    tray.setEvents(&events);
    // Five codes give three events: 517 and 600 decode to nothing.
    for (int32_t code : {518, 517, 514, 1029, 600})
        shell.sink(code);
    const std::vector<std::pair<TrayEvent, int16_t>> expected = {
        {TrayEvent::DoubleClick, 1}, {TrayEvent::MouseUp, 0}, {TrayEvent::BalloonClicked, 0}};
    EXPECT_EQ(events.raised, expected);
}
