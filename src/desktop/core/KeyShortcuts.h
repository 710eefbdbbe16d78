// The main window's single-key shortcuts: the Right arrow, seven letters, and Enter in the
// station list. Pure decisions against the player and two callbacks into the window, so
// the key preview (an event filter on the window) stays thin.
#pragma once

#include <cstdint>
#include <functional>

namespace tunivox {

class PlayerApi;

// Key codes of the window's key-down event for the keys the shortcuts and key preview use.
namespace keycode {
inline constexpr int16_t Enter = 13;
inline constexpr int16_t Left = 37;
inline constexpr int16_t Up = 38;
inline constexpr int16_t Right = 39;
inline constexpr int16_t Down = 40;
} // namespace keycode

// The window key code of a Qt key (letters and digits as their upper-case character,
// navigation keys as above); 0 for keys the window does not name.
int16_t keyCodeForQtKey(int key);

class KeyShortcuts {
public:
    // unloadWindow: the shutdown of the main window. List1_DblClick: tunes the selected row.
    KeyShortcuts(PlayerApi& player, std::function<void()> unloadWindow, std::function<void()> List1_DblClick);

    // Right arrow → next. The key is still handled by the focused control.
    void Form_KeyDown(int16_t KeyCode, int16_t Shift);

    // Letters, in upper or lower case: P pause when playing else play (withheld from the
    // focused control: KeyAscii becomes 0); S stop, B previous, N next, F fast forward,
    // R fast reverse (passed on); Q stop and unload the window (nothing is left to receive
    // the character, so it is withheld too). Player failures propagate to the caller.
    void Form_KeyPress(int16_t& KeyAscii);

    // Enter in the station list tunes the selected row; the character is not changed.
    void List1_KeyPress(int16_t& KeyAscii);

private:
    PlayerApi& m_player;
    std::function<void()> m_unloadWindow;
    std::function<void()> m_List1_DblClick;
};

} // namespace tunivox
