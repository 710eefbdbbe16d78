// The main window's single-key shortcuts: the decisions on their own, then the key preview
// on a real window with a real station list, fed real key events.
#include "DesktopTestApp.h"
#include "KeyEvents.h"
#include "ScriptedPlayer.h"
#include "desktop/KeyPreview.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace tunivox;
using enum tunivox::PlayState;
using tunivox::test::ScriptedPlayer;
using Calls = std::vector<std::string>;

// Checks which keys turn into player calls and which of them are kept from the control that has
// the focus. KeyShortcuts takes the player and two callbacks, the first to unload and the second
// to tune; it sets the character to 0 to withhold it. The later tests send events to widgets under
// a form watched by KeyPreview, and the recording list shows what came through. ScriptedPlayer
// records calls by name and throws from the one named in failing.
TEST(KeyShortcuts, CharacterTable) {
    struct Row {
        char16_t character;
        PlayState state;
        Calls expected;
        bool withheld;
    };
    // P toggles by state: pause while playing, play when stopped or paused. Ctrl+P arrives as 16
    // because 0x50 & 0x1F is 0x10. The long s has the capital S under Unicode case rules, so
    // folding by those would stop the player.
    const Row rows[] = {
        {u'p', Playing, {"pause"}, true},
        {u'P', Stopped, {"play"}, true},
        {u'P', Paused, {"play"}, true},
        {u's', Playing, {"stop"}, false},
        {u'B', Playing, {"previous"}, false},
        {u'n', Playing, {"next"}, false},
        {u'F', Playing, {"fastForward"}, false},
        {u'r', Playing, {"fastReverse"}, false},
        {u'q', Playing, {"stop", "unload"}, true},
        {u'x', Playing, {}, false},
        {u'1', Playing, {}, false},
        {13, Playing, {}, false},
        {16, Playing, {}, false},     // Ctrl+P's character is no P
        {0x017F, Playing, {}, false}, // long s: only ASCII letters fold to the table
    };
    for (const Row& row : rows) {
        ScriptedPlayer player;
        player.state = row.state;
        // Unload goes into the player's own list, which lets the q row check that stop comes
        // before it.
        KeyShortcuts keys(
            player, [&] { player.calls.push_back("unload"); }, [] {});
        int16_t KeyAscii = int16_t(row.character);
        keys.Form_KeyPress(KeyAscii);
        EXPECT_EQ(player.calls, row.expected) << int(row.character);
        EXPECT_EQ(KeyAscii, row.withheld ? 0 : int16_t(row.character)) << int(row.character);
    }
}

TEST(KeyShortcuts, RightArrowIsNextAndEnterInTheListTunes) {
    ScriptedPlayer player;
    int tuned = 0;
    KeyShortcuts keys(
        player, [] {}, [&] { ++tuned; });
    keys.Form_KeyDown(keycode::Left, 0);
    keys.Form_KeyDown(keycode::Right, 1);
    EXPECT_EQ(player.calls, (Calls{"next"}));
    int16_t enter = 13, letter = 'a';
    keys.List1_KeyPress(letter);
    keys.List1_KeyPress(enter);
    EXPECT_EQ(tuned, 1);
    EXPECT_EQ(enter, 13);
}

TEST(KeyShortcuts, QuitStillUnloadsWhenThePlayerCannotStop) {
    ScriptedPlayer player;
    player.failing = "stop";
    int unloads = 0;
    KeyShortcuts keys(
        player, [&] { ++unloads; }, [] {});
    int16_t q = 'Q';
    // The error still reaches the caller, and the unload callback has to run in spite of it.
    EXPECT_THROW(keys.Form_KeyPress(q), TrapError);
    EXPECT_EQ(unloads, 1);
}

namespace {

class KeyPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The layout makes the form the parent of both widgets, which therefore need no delete
        // here.
        auto* layout = new QVBoxLayout(&form);
        List1 = new test::RecordingList;
        label = new QLabel(QStringLiteral("Player Status"));
        layout->addWidget(label);
        layout->addWidget(List1);
        for (const char* name : {"Hits FM", "Kantipur FM", "Radio Nepal", "Sagarmatha FM"})
            List1->addItem(QString::fromLatin1(name));
        List1->setCurrentRow(0);
        form.show();
        List1->setFocus();
        preview = std::make_unique<KeyPreview>(shortcuts, &form, List1);
    }
    // The text carries the case of the letter; Qt::Key_P is the same for p and P.
    void type(QWidget* to, int key, const QString& text) {
        test::pressAndRelease(to, key, Qt::NoModifier, text);
    }
    QApplication& app = desktoptest::qtApp(); // before any widget
    ScriptedPlayer player;
    int unloads = 0;
    int tunes = 0;
    KeyShortcuts shortcuts{player, [this] { ++unloads; }, [this] { ++tunes; }};
    QWidget form;
    test::RecordingList* List1 = nullptr;
    QLabel* label = nullptr;
    // Last member, so destroyed first, while the form, the list and the shortcuts it was given
    // still exist.
    std::unique_ptr<KeyPreview> preview;
};

} // namespace

TEST_F(KeyPreviewTest, LowerCasePPausesAndTheListNeverSeesIt) {
    player.state = Playing;
    type(List1, Qt::Key_P, QStringLiteral("p"));
    EXPECT_EQ(player.calls, (Calls{"pause"}));
    EXPECT_TRUE(List1->keys.empty());
    EXPECT_EQ(List1->currentRow(), 0);
}

TEST_F(KeyPreviewTest, LowerCaseSStopsAndTheListStillSearches) {
    type(List1, Qt::Key_S, QStringLiteral("s"));
    EXPECT_EQ(player.calls, (Calls{"stop"}));
    EXPECT_EQ(List1->typed, QStringLiteral("s"));
    // S is not withheld, so the list's own type-ahead search moves from row 0 to the fourth
    // station.
    EXPECT_EQ(List1->currentItem()->text(), QStringLiteral("Sagarmatha FM"));
}

TEST_F(KeyPreviewTest, RightArrowCallsNextAndReachesTheList) {
    type(List1, Qt::Key_Right, QString());
    type(List1, Qt::Key_Left, QString());
    EXPECT_EQ(player.calls, (Calls{"next"}));
    EXPECT_EQ(List1->keys, (std::vector<int>{Qt::Key_Right, Qt::Key_Left}));
}

TEST_F(KeyPreviewTest, EnterInTheListTunesOnce) {
    type(List1, Qt::Key_Return, QStringLiteral("\r"));
    EXPECT_EQ(tunes, 1);
    EXPECT_TRUE(player.calls.empty());
    type(label, Qt::Key_Return, QStringLiteral("\r")); // Enter elsewhere does not tune
    EXPECT_EQ(tunes, 1);
}

TEST_F(KeyPreviewTest, QStopsAndUnloads) {
    type(List1, Qt::Key_Q, QStringLiteral("q"));
    // Unload just counts in this fixture, so stop stands alone in the list.
    EXPECT_EQ(player.calls, (Calls{"stop"}));
    EXPECT_EQ(unloads, 1);
    EXPECT_TRUE(List1->keys.empty());
}

TEST_F(KeyPreviewTest, AKeyThatTravelsUpToTheWindowActsOnce) {
    // A label ignores keys, so the event goes on to the window itself.
    type(label, Qt::Key_N, QStringLiteral("n"));
    EXPECT_EQ(player.calls, (Calls{"next"}));
    // A second press must act again: guarding against one event seen twice must not swallow a new
    // one.
    type(label, Qt::Key_N, QStringLiteral("n"));
    EXPECT_EQ(player.calls, (Calls{"next", "next"}));
}

TEST_F(KeyPreviewTest, AFailingPlayerDoesNotEndTheProgramOrLetTheLetterThrough) {
    // The player is not playing, so P asks for play, which is recorded and then throws. KeyPreview
    // has to catch it and still withhold the letter; B afterwards shows that the filter goes on
    // working.
    player.failing = "play";
    type(List1, Qt::Key_P, QStringLiteral("p"));
    player.failing.clear();
    type(List1, Qt::Key_B, QStringLiteral("b"));
    EXPECT_EQ(player.calls, (Calls{"play", "previous"}));
    EXPECT_EQ(List1->typed, QStringLiteral("b"));
}

TEST_F(KeyPreviewTest, DetachedTheKeysAreTheControlsAlone) {
    // Without the filter even P, otherwise withheld, is typed into the list.
    preview->detach();
    type(List1, Qt::Key_P, QStringLiteral("p"));
    EXPECT_TRUE(player.calls.empty());
    EXPECT_EQ(List1->typed, QStringLiteral("p"));
}
