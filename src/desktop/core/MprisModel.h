// The media-player bus interface's properties, worked out from the player and the
// now-playing display without a window or a bus: the rules that map the player's state,
// volume and item to the properties and back, and which properties changed since the last
// announcement.
#pragma once

#include "player/core/PlayerApi.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>

namespace tunivox {

// The item the now-playing display shows. `serial` is 0 when it shows none, and changes
// whenever a new item goes on show.
struct ShownItem {
    quint64 serial = 0;
    QString title;
    QString artist;
    QString album;
    QString url;
    QString coverUrl; // the address of the cover on show; empty without one
};

struct PlayerSnapshot {
    PlayState playState = PlayState::Undefined;
    int volume = 0; // 0..100
    bool canGoNext = false;
    bool canGoPrevious = false;
    ShownItem item;
};

namespace mpris {

// "Playing", "Paused" or "Stopped" for one of the player's states. A player on its way
// to playing (buffering, waiting, connecting, reconnecting) counts as playing.
QString playbackStatus(PlayState playState);

// The player's 0..100 as 0.0..1.0, and back (rounded to the nearest step, clamped).
double volumeToBus(int playerVolume);
int volumeFromBus(double busVolume);

// Only the addresses the program may fetch (WebAddress.h) are tuned.
bool isTunableAddress(const QString& address);

const QStringList& supportedUriSchemes();
const QStringList& supportedMimeTypes();

// The item's metadata map; empty when nothing is on show. The track id is an object path
// that differs for every item put on show.
QVariantMap metadata(const ShownItem& item);

// The Player interface's properties that follow the player (what may change at run time).
QVariantMap playerProperties(const PlayerSnapshot& snapshot);

// The entries of `after` whose values differ from (or are missing in) `before`.
QVariantMap changedProperties(const QVariantMap& before, const QVariantMap& after);

} // namespace mpris
} // namespace tunivox
