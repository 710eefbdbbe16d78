// The main window's key decisions.
#include "desktop/core/KeyShortcuts.h"

#include "player/core/PlayerApi.h"

#include <Qt>

namespace tunivox {

int16_t keyCodeForQtKey(int key) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return int16_t(key); // Qt's codes for these are their upper-case characters
    switch (key) {
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
        return 9;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return keycode::Enter;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return keycode::Left;
    case Qt::Key_Up:
        return keycode::Up;
    case Qt::Key_Right:
        return keycode::Right;
    case Qt::Key_Down:
        return keycode::Down;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    default:
        return 0;
    }
}

KeyShortcuts::KeyShortcuts(PlayerApi& player, std::function<void()> unloadWindow,
                           std::function<void()> List1_DblClick)
    : m_player(player), m_unloadWindow(std::move(unloadWindow)), m_List1_DblClick(std::move(List1_DblClick)) {
}

void KeyShortcuts::Form_KeyDown(int16_t KeyCode, int16_t Shift) {
    (void)Shift;
    if (KeyCode == keycode::Right)
        m_player.controls().next();
}

void KeyShortcuts::Form_KeyPress(int16_t& KeyAscii) {
    // Upper case by ASCII only: no other character may turn into one of the letters.
    int16_t upper = KeyAscii;
    if (upper >= 'a' && upper <= 'z')
        upper = int16_t(upper - 'a' + 'A');
    PlayerControls& controls = m_player.controls();
    switch (upper) {
    case 'P':
        // Withheld before the player is asked, so a failing call still keeps the letter
        // from the focused control.
        KeyAscii = 0;
        if (m_player.playState() == PlayState::Playing)
            controls.pause();
        else
            controls.play();
        break;
    case 'S':
        controls.stop();
        break;
    case 'B':
        controls.previous();
        break;
    case 'N':
        controls.next();
        break;
    case 'F':
        controls.fastForward();
        break;
    case 'R':
        controls.fastReverse();
        break;
    case 'Q':
        KeyAscii = 0;
        try {
            controls.stop();
        } catch (...) {
            // The user asked to quit: a player that cannot stop still lets the window go.
            if (m_unloadWindow)
                m_unloadWindow();
            throw;
        }
        if (m_unloadWindow)
            m_unloadWindow();
        break;
    default:
        break;
    }
}

void KeyShortcuts::List1_KeyPress(int16_t& KeyAscii) {
    if (KeyAscii == keycode::Enter && m_List1_DblClick)
        m_List1_DblClick();
}

} // namespace tunivox
