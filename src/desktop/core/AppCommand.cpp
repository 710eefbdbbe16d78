// Key → app command decoding and the app-command handler.
#include "desktop/core/AppCommand.h"

#include "player/core/PlayerApi.h"

namespace tunivox {

using namespace appcommand;

// Turns a Qt key into a 32-bit command word and carries such words out on the player.
// appCommandForKey picks the command number and adds the modifiers; HandleAppCommand then compares
// the whole word, so holding Shift or Ctrl is enough to make a transport key do nothing. Many more
// keys are decoded than acted on: an empty result means the key is no app command, while a decoded
// word without an action still counts as one.
std::optional<uint32_t> appCommandForKey(int key, Qt::KeyboardModifiers modifiers) {
    uint32_t command = 0;
    switch (key) {
    case Qt::Key_Back:
        command = BROWSER_BACKWARD;
        break;
    case Qt::Key_Forward:
        command = BROWSER_FORWARD;
        break;
    case Qt::Key_Refresh:
        command = BROWSER_REFRESH;
        break;
    case Qt::Key_Stop:
        command = BROWSER_STOP;
        break;
    case Qt::Key_Search:
        command = BROWSER_SEARCH;
        break;
    case Qt::Key_Favorites:
        command = BROWSER_FAVORITES;
        break;
    case Qt::Key_HomePage:
        command = BROWSER_HOME;
        break;
    case Qt::Key_VolumeMute:
        command = VOLUME_MUTE;
        break;
    case Qt::Key_VolumeDown:
        command = VOLUME_DOWN;
        break;
    case Qt::Key_VolumeUp:
        command = VOLUME_UP;
        break;
    case Qt::Key_MediaNext:
        command = MEDIA_NEXTTRACK;
        break;
    case Qt::Key_MediaPrevious:
        command = MEDIA_PREVIOUSTRACK;
        break;
    case Qt::Key_MediaStop:
        command = MEDIA_STOP;
        break;
    // The play/pause key of most keyboards reaches X11 as XF86AudioPlay (Key_MediaPlay).
    case Qt::Key_MediaTogglePlayPause:
    // Both keys give the toggle word, so a plain play key also pauses while the player is playing.
    case Qt::Key_MediaPlay:
        command = MEDIA_PLAY_PAUSE;
        break;
    case Qt::Key_LaunchMail:
        command = LAUNCH_MAIL;
        break;
    case Qt::Key_LaunchMedia:
        command = LAUNCH_MEDIA_SELECT;
        break;
    case Qt::Key_Launch0:
        command = LAUNCH_APP1;
        break;
    case Qt::Key_Launch1:
        command = LAUNCH_APP2;
        break;
    case Qt::Key_BassDown:
        command = BASS_DOWN;
        break;
    case Qt::Key_BassBoost:
        command = BASS_BOOST;
        break;
    case Qt::Key_BassUp:
        command = BASS_UP;
        break;
    case Qt::Key_TrebleDown:
        command = TREBLE_DOWN;
        break;
    case Qt::Key_TrebleUp:
        command = TREBLE_UP;
        break;
    case Qt::Key_MicMute:
        command = MICROPHONE_VOLUME_MUTE;
        break;
    // A separate pause key is a command of its own: it does not match the play/pause
    // word, so it is consumed and does nothing.
    case Qt::Key_MediaPause:
        command = MEDIA_PAUSE;
        break;
    case Qt::Key_MediaRecord:
        command = MEDIA_RECORD;
        break;
    case Qt::Key_AudioForward:
        command = MEDIA_FAST_FORWARD;
        break;
    case Qt::Key_AudioRewind:
        command = MEDIA_REWIND;
        break;
    case Qt::Key_ChannelUp:
        command = MEDIA_CHANNEL_UP;
        break;
    case Qt::Key_ChannelDown:
        command = MEDIA_CHANNEL_DOWN;
        break;
    default:
        return std::nullopt;
    }
    // Other modifiers, Alt for instance, leave no trace in the word, so Alt with the next key
    // still skips to the next track.
    uint32_t keys = 0;
    if (modifiers & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        keys |= MK_CONTROL;
    // Key_MediaNext alone gives 11 << 16 = 0xB0000, which equals NextTrack; with Shift it gives
    // 0xB0004, which matches no case in HandleAppCommand.
    return makeLParam(command, DEVICE_KEYBOARD, keys);
}

int16_t AppCommandHandler::HandleAppCommand(uint32_t lParam) {
    switch (lParam) {
    case NextTrack:
        m_player.controls().next();
        break;
    case PreviousTrack:
        m_player.controls().previous();
        break;
    case Stop:
        m_player.controls().stop();
        break;
    // The word is stored before the player is called, so it stays recorded even when play() or
    // pause() throws.
    case PlayPause:
        // Each press is one command here (key events arrive once per press), so every
        // play/pause toggles; no second-press skipping.
        m_LastPlayCommand = lParam;
        // Playing is the one state that leads to pause; in others, such as Buffering or Paused,
        // the key calls play().
        if (m_player.playState() == PlayState::Playing)
            m_player.controls().pause();
        else
            m_player.controls().play();
        break;
    default:
        break;
    }
    // Reached for unmatched words too; an exception from the player leaves the method without a
    // return value.
    return -1;
}

} // namespace tunivox
