// What the rest of the program sees of the media player: its address, its play state,
// its transport controls and its current item. Plain types only, so that the program's
// logic can be tested against a scripted player.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

namespace tunivox {

// Play states and their codes. The program acts on Playing (3) and Transitioning (9); the
// others only show in the status line, which shows the code.
enum class PlayState : int32_t {
    Undefined = 0,
    Stopped = 1,
    Paused = 2,
    Playing = 3,
    ScanForward = 4,
    ScanReverse = 5,
    Buffering = 6,
    Waiting = 7,
    MediaEnded = 8,
    Transitioning = 9,
    Ready = 10,
    Reconnecting = 11,
};

// The code of a state, as the PlayStateChange event carries it and the status line shows it.
constexpr int32_t playStateCode(PlayState state) {
    return static_cast<int32_t>(state);
}

// One item (a playlist entry, or a stretch of a live stream between two title changes)
// and its attributes. Names are matched without regard to letter case; they are listed
// as the source spelled them, in the order they arrived.
class MediaItem {
public:
    virtual ~MediaItem() = default;
    virtual QString name() const = 0;
    // Empty text when the item lacks the attribute.
    virtual QString getItemInfo(const QString& attribute) const = 0;
    virtual int32_t attributeCount() const = 0;
    // Throws TrapError (subscript out of range) for an index outside 0..count-1.
    virtual QString getAttributeName(int32_t index) const = 0;
};

// Transport commands. They never throw for an ordinary failure (no next item, nothing
// loaded): the player's events tell what happened.
class PlayerControls {
public:
    virtual ~PlayerControls() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void fastForward() = 0;
    virtual void fastReverse() = 0;
};

class PlayerApi {
public:
    virtual ~PlayerApi() = default;
    // With auto-start on (the default), setting the address opens and plays it.
    virtual void setURL(const QString& url) = 0;
    virtual QString URL() const = 0;
    virtual PlayState playState() const = 0;
    virtual PlayerControls& controls() = 0;
    // The item now current, a snapshot that stays valid while held. Throws TrapError
    // (object not set) when there is none.
    virtual std::shared_ptr<const MediaItem> currentMedia() const = 0;
};

} // namespace tunivox
