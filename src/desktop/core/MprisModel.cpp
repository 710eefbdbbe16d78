// Mapping of the player and the display to the media-player bus interface's properties.
#include "desktop/core/MprisModel.h"

#include "platform/WebAddress.h"
#include "player/core/PlayerApi.h"

#include <QDBusObjectPath>
#include <QUrl>
#include <cmath>

namespace tunivox::mpris {

// Translates a player snapshot into the property map that the bus service publishes, and works out
// which entries differ between two such maps. Scanning, buffering, waiting, changing tracks and
// reconnecting count as Playing, so a short stall does not look like a stop to controllers. Volume
// is converted both ways between 0..100 and 0.0..1.0, and addresses are tested before they are
// tuned or published as cover art.
QString playbackStatus(PlayState playState) {
    switch (playState) {
    case PlayState::Playing:
    case PlayState::ScanForward:
    case PlayState::ScanReverse:
    case PlayState::Buffering:
    case PlayState::Waiting:
    case PlayState::Transitioning:
    case PlayState::Reconnecting:
        return QStringLiteral("Playing");
    case PlayState::Paused:
        return QStringLiteral("Paused");
    default:
        return QStringLiteral("Stopped");
    }
}

// Out-of-range input is pulled to the nearest end: 37 gives 0.37 and 150 gives 1.0.
double volumeToBus(int playerVolume) {
    return std::clamp(playerVolume, 0, 100) / 100.0;
}

int volumeFromBus(double busVolume) {
    // NaN passes through std::clamp unchanged and has no meaningful integer result from lround, so
    // it is caught first.
    if (std::isnan(busVolume))
        return 0;
    // Rounding keeps the round trip exact: 0.29 * 100.0 falls just below 29, and cutting it off
    // would give 28.
    return static_cast<int>(std::lround(std::clamp(busVolume, 0.0, 1.0) * 100.0));
}

bool isTunableAddress(const QString& address) {
    return isFetchable(QUrl(address, QUrl::StrictMode));
}

const QStringList& supportedUriSchemes() {
    static const QStringList schemes{QStringLiteral("http"), QStringLiteral("https")};
    return schemes;
}

const QStringList& supportedMimeTypes() {
    // What the player takes: MP3, Ogg (Vorbis, Opus), AAC, and the playlists it expands.
    static const QStringList types{
        QStringLiteral("audio/mpeg"),
        QStringLiteral("audio/ogg"),
        QStringLiteral("audio/x-vorbis+ogg"),
        QStringLiteral("audio/x-opus+ogg"),
        QStringLiteral("audio/aac"),
        QStringLiteral("audio/x-ms-asx"),
        QStringLiteral("video/x-ms-asf"),
        QStringLiteral("audio/x-scpls"),
        QStringLiteral("audio/x-mpegurl"),
        QStringLiteral("application/vnd.apple.mpegurl"),
        QStringLiteral("application/xspf+xml"),
    };
    return types;
}

QVariantMap metadata(const ShownItem& item) {
    QVariantMap map;
    // Serial 0 stands for no item, and the whole map stays empty, without even a track id.
    if (item.serial == 0)
        return map;
    // Wrapped as QDBusObjectPath so that it travels as an object path and not as a string; serial
    // 7 ends in item/7.
    map.insert(
        QStringLiteral("mpris:trackid"),
        QVariant::fromValue(QDBusObjectPath(QStringLiteral("/com/tivelo/Tunivox/item/%1").arg(item.serial))));
    map.insert(QStringLiteral("xesam:title"), item.title);
    if (!item.artist.isEmpty())
        map.insert(QStringLiteral("xesam:artist"), QStringList{item.artist});
    if (!item.album.isEmpty())
        map.insert(QStringLiteral("xesam:album"), item.album);
    if (!item.url.isEmpty())
        map.insert(QStringLiteral("xesam:url"), item.url);
    if (isTunableAddress(item.coverUrl))
        map.insert(QStringLiteral("mpris:artUrl"), item.coverUrl);
    return map;
}

// The adaptor's getters look values up by these exact keys, so a key renamed here must be renamed
// there too.
QVariantMap playerProperties(const PlayerSnapshot& snapshot) {
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus(snapshot.playState)},
        {QStringLiteral("Volume"), volumeToBus(snapshot.volume)},
        {QStringLiteral("CanGoNext"), snapshot.canGoNext},
        {QStringLiteral("CanGoPrevious"), snapshot.canGoPrevious},
        {QStringLiteral("Metadata"), metadata(snapshot.item)},
    };
}

// Walks the newer map, so a key found only in the older one is not reported. If only the volume
// goes from 50 to 60, the result is Volume = 0.6 alone.
QVariantMap changedProperties(const QVariantMap& before, const QVariantMap& after) {
    QVariantMap changed;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const auto old = before.constFind(it.key());
        // The end test comes first because a key new to the map has no old value to read.
        if (old == before.cend() || old.value() != it.value())
            changed.insert(it.key(), it.value());
    }
    return changed;
}

} // namespace tunivox::mpris
