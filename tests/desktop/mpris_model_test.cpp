// The media-player bus properties' rules: play state, volume both ways, the addresses that
// may be opened, the metadata of the item on show, and what counts as a change.
#include "desktop/core/MprisModel.h"

#include "player/core/PlayerApi.h"

#include <QDBusObjectPath>
#include <gtest/gtest.h>

using namespace tunivox;
using enum tunivox::PlayState;

// Tests the functions between the player and its bus properties, with no bus running. A
// PlayerSnapshot becomes a property map, and two such maps are compared to find which properties
// differ. In the other direction, a volume coming from the bus is brought into the player's range
// of 0 to 100, and an address is judged by its scheme and host.
TEST(MprisModel, PlaybackStatusFollowsThePlayState) {
    // In-between states such as Buffering and Reconnecting count as Playing. Codes outside the
    // enumeration, here -1 and 99, fall back to Stopped.
    const struct {
        PlayState state;
        const char* status;
    } cases[] = {
        {Undefined, "Stopped"},     {Stopped, "Stopped"},       {Paused, "Paused"},
        {Playing, "Playing"},       {ScanForward, "Playing"},   {ScanReverse, "Playing"},
        {Buffering, "Playing"},     {Waiting, "Playing"},       {MediaEnded, "Stopped"},
        {Transitioning, "Playing"}, {Ready, "Stopped"},         {Reconnecting, "Playing"},
        {PlayState{-1}, "Stopped"}, {PlayState{99}, "Stopped"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mpris::playbackStatus(c.state), QString::fromLatin1(c.status))
            << "state " << playStateCode(c.state);
}

TEST(MprisModel, VolumeMapsBothWays) {
    // The factor is 100 with rounding to the nearest whole: 0.004 gives 0.4 and so 0, 0.005 gives
    // 0.5 and so 1. Values outside 0 to 1 are clamped. NaN needs a case of its own, because it
    // compares false with both limits.
    const struct {
        double bus;
        int player;
    } toPlayer[] = {{0.0, 0},   {0.5, 50},  {1.0, 100},
                    {0.004, 0}, {0.005, 1}, {0.996, 100},
                    {-0.5, 0},  {1.7, 100}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& c : toPlayer)
        EXPECT_EQ(mpris::volumeFromBus(c.bus), c.player) << "bus volume " << c.bus;
    // Rounding is what makes the round trip exact: 0.29 * 100 is slightly below 29 in binary and
    // would be cut to 28.
    for (int v = 0; v <= 100; ++v)
        EXPECT_EQ(mpris::volumeFromBus(mpris::volumeToBus(v)), v);
    EXPECT_DOUBLE_EQ(mpris::volumeToBus(130), 1.0);
    EXPECT_DOUBLE_EQ(mpris::volumeToBus(-3), 0.0);
}

TEST(MprisModel, OnlyWebAddressesAreTunable) {
    const struct {
        const char* address;
        bool tunable;
    } cases[] = {
        {"http://127.0.0.1:8000/listen/kelvora1", true},
        {"HTTPS://radio.example/stream.mp3", true},
        {"file:///etc/passwd", false},
        {"ftp://127.0.0.1/a.mp3", false},
        {"javascript:alert(1)", false},
        {"http://", false},
        {"/listen/kelvora1", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mpris::isTunableAddress(QString::fromLatin1(c.address)), c.tunable) << c.address;
}

TEST(MprisModel, MetadataOfTheItemOnShow) {
    EXPECT_TRUE(mpris::metadata(ShownItem{}).isEmpty()) << "nothing on show: no metadata";

    ShownItem item{7,
                   QStringLiteral("<b>Title</b> & more"),
                   QStringLiteral("Artist"),
                   QStringLiteral("Album"),
                   QStringLiteral("http://127.0.0.1:8000/listen/kelvora17"),
                   QStringLiteral("http://127.0.0.1:8000/cover/17.jpg")};
    const QVariantMap map = mpris::metadata(item);
    const auto trackId = map.value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>();
    EXPECT_FALSE(trackId.path().isEmpty());
    EXPECT_EQ(map.value(QStringLiteral("xesam:title")).toString(), item.title) << "text exactly as received";
    // The artist is a list on the bus even when there is one name.
    EXPECT_EQ(map.value(QStringLiteral("xesam:artist")).toStringList(),
              QStringList{QStringLiteral("Artist")});
    EXPECT_EQ(map.value(QStringLiteral("xesam:album")).toString(), item.album);
    EXPECT_EQ(map.value(QStringLiteral("xesam:url")).toString(), item.url);
    EXPECT_EQ(map.value(QStringLiteral("mpris:artUrl")).toString(), item.coverUrl);

    ShownItem next = item;
    // Nothing but the serial changes, so the track id has to depend on it; the same title shown
    // twice is still two tracks.
    next.serial = 8;
    EXPECT_NE(mpris::metadata(next).value(QStringLiteral("mpris:trackid")).value<QDBusObjectPath>(), trackId)
        << "a new item gets a new track id";

    // Missing pieces are left out, and a cover address that is not a web address never goes out.
    const struct {
        QString artist, album, cover;
        QStringList absent;
    } partial[] = {
        {{}, {}, {}, {"xesam:artist", "xesam:album", "mpris:artUrl"}},
        {"A", "B", QStringLiteral("file:///home/user/cover.jpg"), {"mpris:artUrl"}},
    };
    for (const auto& c : partial) {
        // Starts from the full item, so what is missing from the map is due to the three fields
        // replaced below.
        ShownItem p = item;
        p.artist = c.artist;
        p.album = c.album;
        p.coverUrl = c.cover;
        const QVariantMap m = mpris::metadata(p);
        for (const QString& key : c.absent)
            EXPECT_FALSE(m.contains(key)) << key.toStdString();
    }
}

TEST(MprisModel, ChangedPropertiesAreThoseThatDiffer) {
    // Playing at volume 50, with next possible and previous not; each case below moves one value
    // away from this start.
    PlayerSnapshot before{Playing, 50, true, false, {1, QStringLiteral("T"), {}, {}, {}, {}}};
    const QVariantMap a = mpris::playerProperties(before);
    EXPECT_TRUE(mpris::changedProperties(a, a).isEmpty());
    EXPECT_EQ(mpris::changedProperties({}, a), a) << "everything is new the first time";

    const struct {
        void (*change)(PlayerSnapshot&);
        const char* property;
    } cases[] = {
        {[](PlayerSnapshot& s) { s.playState = Paused; }, "PlaybackStatus"},
        {[](PlayerSnapshot& s) { s.volume = 30; }, "Volume"},
        {[](PlayerSnapshot& s) { s.canGoNext = false; }, "CanGoNext"},
        {[](PlayerSnapshot& s) { s.canGoPrevious = true; }, "CanGoPrevious"},
        {[](PlayerSnapshot& s) { s.item.serial = 2; }, "Metadata"},
        {[](PlayerSnapshot& s) { s.item.coverUrl = QStringLiteral("http://127.0.0.1/c.jpg"); }, "Metadata"},
    };
    for (const auto& c : cases) {
        PlayerSnapshot after = before;
        c.change(after);
        const QVariantMap changed = mpris::changedProperties(a, mpris::playerProperties(after));
        // Comparing the whole key list also shows that no other property is reported. Metadata is
        // one property, so a new serial and a new cover both appear under that name.
        EXPECT_EQ(changed.keys(), QStringList{QString::fromLatin1(c.property)}) << c.property;
    }
    // A state that maps to the same status is no change.
    PlayerSnapshot buffering = before;
    buffering.playState = Buffering;
    EXPECT_TRUE(mpris::changedProperties(a, mpris::playerProperties(buffering)).isEmpty());
}
