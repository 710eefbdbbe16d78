// Multimedia keys as app commands: the key → command-word decoding, and the handler that
// carries the four transport commands out on the player.
//
// A command word (the lParam of an app command) holds the command in bits 16..27, the
// device in bits 28..31 (0 keyboard) and the modifier keys and mouse buttons in the low word.
#pragma once

#include <Qt>
#include <cstdint>
#include <optional>

namespace tunivox {

class PlayerApi;

namespace appcommand {
// Command numbers.
inline constexpr uint32_t BROWSER_BACKWARD = 1;
inline constexpr uint32_t BROWSER_FORWARD = 2;
inline constexpr uint32_t BROWSER_REFRESH = 3;
inline constexpr uint32_t BROWSER_STOP = 4;
inline constexpr uint32_t BROWSER_SEARCH = 5;
inline constexpr uint32_t BROWSER_FAVORITES = 6;
inline constexpr uint32_t BROWSER_HOME = 7;
inline constexpr uint32_t VOLUME_MUTE = 8;
inline constexpr uint32_t VOLUME_DOWN = 9;
inline constexpr uint32_t VOLUME_UP = 10;
inline constexpr uint32_t MEDIA_NEXTTRACK = 11;
inline constexpr uint32_t MEDIA_PREVIOUSTRACK = 12;
inline constexpr uint32_t MEDIA_STOP = 13;
inline constexpr uint32_t MEDIA_PLAY_PAUSE = 14;
inline constexpr uint32_t LAUNCH_MAIL = 15;
inline constexpr uint32_t LAUNCH_MEDIA_SELECT = 16;
inline constexpr uint32_t LAUNCH_APP1 = 17;
inline constexpr uint32_t LAUNCH_APP2 = 18;
inline constexpr uint32_t BASS_DOWN = 19;
inline constexpr uint32_t BASS_BOOST = 20;
inline constexpr uint32_t BASS_UP = 21;
inline constexpr uint32_t TREBLE_DOWN = 22;
inline constexpr uint32_t TREBLE_UP = 23;
inline constexpr uint32_t MICROPHONE_VOLUME_MUTE = 24;
inline constexpr uint32_t MEDIA_PLAY = 46;
inline constexpr uint32_t MEDIA_PAUSE = 47;
inline constexpr uint32_t MEDIA_RECORD = 48;
inline constexpr uint32_t MEDIA_FAST_FORWARD = 49;
inline constexpr uint32_t MEDIA_REWIND = 50;
inline constexpr uint32_t MEDIA_CHANNEL_UP = 51;
inline constexpr uint32_t MEDIA_CHANNEL_DOWN = 52;

// Modifier bits of the low word.
inline constexpr uint32_t MK_SHIFT = 0x4;
inline constexpr uint32_t MK_CONTROL = 0x8;

// Device bits (bits 28..31).
inline constexpr uint32_t DEVICE_KEYBOARD = 0x0;

// The whole command words that act.
inline constexpr uint32_t NextTrack = MEDIA_NEXTTRACK << 16;         // 0xB0000
inline constexpr uint32_t PreviousTrack = MEDIA_PREVIOUSTRACK << 16; // 0xC0000
inline constexpr uint32_t Stop = MEDIA_STOP << 16;                   // 0xD0000
inline constexpr uint32_t PlayPause = MEDIA_PLAY_PAUSE << 16;        // 0xE0000

constexpr uint32_t makeLParam(uint32_t command, uint32_t device, uint32_t keys) {
    return (device & 0xF) << 28 | (command & 0xFFF) << 16 | (keys & 0xFFFF);
}
} // namespace appcommand

// The app command a keyboard key stands for, as a whole command word with the modifier
// bits of Shift and Ctrl; nothing for a key that is no app-command key.
std::optional<uint32_t> appCommandForKey(int key, Qt::KeyboardModifiers modifiers);

// Carries out app commands on the player.
class AppCommandHandler {
public:
    explicit AppCommandHandler(PlayerApi& player) : m_player(player) {}

    // Compares the whole command word: next, previous, stop and play/pause act when they
    // come from a keyboard key with no modifier; everything else does nothing. Each
    // play/pause toggles once (pause while playing, else play). Player failures propagate.
    // Returns -1 (true) in every case.
    int16_t HandleAppCommand(uint32_t lParam);

    // The last play/pause command carried out (0xE0000), 0 before the first.
    uint32_t LastPlayCommand() const { return m_LastPlayCommand; }

private:
    PlayerApi& m_player;
    uint32_t m_LastPlayCommand = 0;
};

} // namespace tunivox
