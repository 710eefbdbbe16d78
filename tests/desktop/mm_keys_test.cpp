// The media-key hook: key → command word decoding, the commands carried out on the player,
// and the hook on a real window, fed real key events.
#include "DesktopTestApp.h"
#include "KeyEvents.h"
#include "ScriptedPlayer.h"
#include "desktop/MMKeys.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tunivox;
using enum tunivox::PlayState;
using tunivox::test::ScriptedPlayer;
using Calls = std::vector<std::string>;

// Follows a media key from the Qt event to the player. appCommandForKey packs it into a word with
// the command number from bit 16 up and the held modifiers below; AppCommandHandler acts on such a
// word, and MMKeys applies the same rules to the key events of a window. The tests set the
// player's state by hand before a press whose effect depends on it. Keys that have a command word
// stay away from the list even when the handler does nothing with them.
TEST(AppCommandKeys, KeysBecomeWholeCommandWords) {
    struct Row {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<uint32_t> lParam;
    };
    // 0xB0000 is 11 << 16. Shift adds 4 and Ctrl 8 in the low half, so both give 0xC; the keypad
    // flag adds nothing. Play shares word 0xE0000 with the toggle key, while pause has its own,
    // 0x2F0000.
    const Row rows[] = {
        {Qt::Key_MediaNext, Qt::NoModifier, 0xB0000},
        {Qt::Key_MediaPrevious, Qt::NoModifier, 0xC0000},
        {Qt::Key_MediaStop, Qt::NoModifier, 0xD0000},
        {Qt::Key_MediaTogglePlayPause, Qt::NoModifier, 0xE0000},
        {Qt::Key_MediaPlay, Qt::NoModifier, 0xE0000},
        {Qt::Key_MediaPause, Qt::NoModifier, 0x2F0000},
        {Qt::Key_VolumeMute, Qt::NoModifier, 0x80000},
        {Qt::Key_VolumeDown, Qt::NoModifier, 0x90000},
        {Qt::Key_VolumeUp, Qt::NoModifier, 0xA0000},
        {Qt::Key_MediaNext, Qt::ControlModifier, 0xB0008},
        {Qt::Key_MediaNext, Qt::ShiftModifier | Qt::ControlModifier, 0xB000C},
        {Qt::Key_MediaNext, Qt::KeypadModifier, 0xB0000},
        {Qt::Key_N, Qt::NoModifier, std::nullopt},
        {Qt::Key_Right, Qt::NoModifier, std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(appCommandForKey(row.key, row.modifiers), row.lParam) << std::hex << row.key;
}

TEST(AppCommandHandler, OnlyTheFourPlainKeyboardWordsAct) {
    struct Row {
        uint32_t lParam;
        PlayState state;
        Calls expected;
    };
    const Row rows[] = {
        {0xB0000, Stopped, {"next"}},
        {0xC0000, Stopped, {"previous"}},
        {0xD0000, Playing, {"stop"}},
        {0xE0000, Playing, {"pause"}},
        {0xE0000, Paused, {"play"}},
        {0xB0008, Stopped, {}},                            // with Ctrl
        {0xB0004, Stopped, {}},                            // with Shift
        {appcommand::makeLParam(11, 0x8, 0), Stopped, {}}, // from the mouse
        {appcommand::makeLParam(14, 0x1, 0), Stopped, {}}, // another device
        {0x80000, Playing, {}},
        {0x90000, Playing, {}},
        {0xA0000, Playing, {}}, // volume
    };
    for (const Row& row : rows) {
        ScriptedPlayer player;
        player.state = row.state;
        AppCommandHandler handler(player);
        // The result is -1 for each row, also for those that make no call.
        EXPECT_EQ(handler.HandleAppCommand(row.lParam), -1);
        EXPECT_EQ(player.calls, row.expected) << std::hex << row.lParam;
        // A play/pause word that acted is remembered; the next, previous and stop rows leave the
        // value at 0.
        EXPECT_EQ(handler.LastPlayCommand(), row.expected.empty() || row.lParam != 0xE0000 ? 0u : 0xE0000u);
    }
}

TEST(AppCommandHandler, EveryPlayPausePressTogglesAndNextInBetweenChangesNothing) {
    ScriptedPlayer player;
    AppCommandHandler handler(player);
    handler.HandleAppCommand(0xE0000); // stopped → play
    player.state = Playing;
    handler.HandleAppCommand(0xB0000);
    // The choice follows the player's state at the press, not the last word, which was 0xE0000 for
    // the first play as well.
    handler.HandleAppCommand(0xE0000); // playing → pause, not skipped
    player.state = Paused;
    handler.HandleAppCommand(0xE0000);
    EXPECT_EQ(player.calls, (Calls{"play", "next", "pause", "play"}));
    EXPECT_EQ(handler.LastPlayCommand(), 0xE0000u);
}

namespace {

class MediaKeyHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&form);
        list = new test::RecordingList;
        layout->addWidget(list);
        form.show();
        list->setFocus();
        // -1 puts the hook on; 0 takes it off again.
        hook.SetMediaKeyHook(&form, -1);
    }
    // Events go to the list, not the form, so a consumed key proves that the hook gets it before
    // the focused child.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
        test::pressAndRelease(list, key, modifiers, QString(), autoRepeat);
    }
    QApplication& app = desktoptest::qtApp(); // before any widget
    ScriptedPlayer player;
    QWidget form;
    test::RecordingList* list = nullptr;
    // Declared after the player and the form, so it is gone before either of them.
    MMKeys hook{player};
};

} // namespace

TEST_F(MediaKeyHookTest, MediaKeysDriveThePlayerAndAreConsumed) {
    press(Qt::Key_MediaTogglePlayPause);
    player.state = Playing;
    // The play key carries the same word as the toggle, so it pauses a playing player.
    press(Qt::Key_MediaPlay);
    press(Qt::Key_MediaNext);
    press(Qt::Key_MediaPrevious);
    press(Qt::Key_MediaStop);
    EXPECT_EQ(player.calls, (Calls{"play", "pause", "next", "previous", "stop"}));
    EXPECT_TRUE(list->keys.empty());
    EXPECT_EQ(hook.LastPlayCommand(), 0xE0000u);
}

TEST_F(MediaKeyHookTest, OtherAppCommandsAndModifiedKeysAreConsumedWithoutActing) {
    press(Qt::Key_VolumeUp);
    press(Qt::Key_VolumeDown);
    press(Qt::Key_VolumeMute);
    press(Qt::Key_MediaPause);
    press(Qt::Key_MediaNext, Qt::ControlModifier);
    EXPECT_TRUE(player.calls.empty());
    EXPECT_TRUE(list->keys.empty());
    press(Qt::Key_Down); // not an app command: the list gets it
    EXPECT_EQ(list->keys, (std::vector<int>{Qt::Key_Down}));
}

TEST_F(MediaKeyHookTest, AnAutoRepeatedKeyIsNoNewCommand) {
    press(Qt::Key_MediaTogglePlayPause);
    // The state stays as it was, so a repeat taken for a press would add a second play.
    press(Qt::Key_MediaTogglePlayPause, Qt::NoModifier, true);
    press(Qt::Key_MediaTogglePlayPause, Qt::NoModifier, true);
    EXPECT_EQ(player.calls, (Calls{"play"}));
}

TEST_F(MediaKeyHookTest, AFailingPlayerCallKeepsTheHook) {
    player.failing = "next";
    press(Qt::Key_MediaNext); // throws inside the player; must not leave the event filter
    press(Qt::Key_MediaStop);
    // The failing next is recorded before it throws, and stop shows that later keys still act.
    EXPECT_EQ(player.calls, (Calls{"next", "stop"}));
    EXPECT_TRUE(hook.hooked());
}

TEST_F(MediaKeyHookTest, RemovedAtUnloadTheKeysPassThroughUntouched) {
    hook.SetMediaKeyHook(&form, 0);
    press(Qt::Key_MediaNext);
    EXPECT_TRUE(player.calls.empty());
    EXPECT_EQ(list->keys, (std::vector<int>{Qt::Key_MediaNext}));
}

TEST_F(MediaKeyHookTest, KeysOfAnotherWindowAreNotTaken) {
    // A window of its own, outside the hooked form; it must get the key even while the hook is on.
    test::RecordingList other;
    other.show();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_MediaNext, Qt::NoModifier);
    QCoreApplication::sendEvent(&other, &down);
    EXPECT_TRUE(player.calls.empty());
    EXPECT_EQ(other.keys, (std::vector<int>{Qt::Key_MediaNext}));
}
