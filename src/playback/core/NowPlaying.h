// The now-playing display and the player's events: the main window's handlers for the
// nine player events (each writes the status line), `GetInfo`, which turns the current
// item's attributes into the label, cover, tray tooltip, caption line and attribute
// listing and skips adverts, `ClearInfo`, and the cover picture's two handlers.
// Window-free: it works through NowPlayingView, PlayerApi and TrayTooltipSink.
#pragma once

#include "platform/ErrorTrap.h"
#include "playback/core/CoverLoader.h"
#include "playback/core/NowPlayingView.h"
#include "player/core/PlayerApi.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace tunivox {

class NowPlaying {
public:
    NowPlaying(NowPlayingView& view, PlayerApi& player, TrayTooltipSink& tray, PictureLoader OLELoadPicture,
               ErrorBox box);

    // The nine player events. Only PlayStateChange and CurrentMediaItemAvailable do more
    // than set the status line.
    void MPlayer_PlayStateChange(int32_t NewState);
    void MPlayer_CurrentMediaItemAvailable(const QString& bstrItemName);
    void MPlayer_StatusChange();
    void MPlayer_NewStream();
    void MPlayer_Buffering(bool Start);
    void MPlayer_MediaChange(const QString& Item);
    void MPlayer_CurrentItemChange(const QString& pdispMedia);
    void MPlayer_DeviceConnect(const QString& pDevice);
    void MPlayer_DeviceStatusChange(const QString& pDevice, const QString& NewStatus);

    // Rebuilds the display from the player's current item; reports failures in the error box.
    // It may be entered again from inside itself (the tray refresh lets events run); the
    // inner run works on the same fields. While an error box is open it does not run: it
    // waits, and runs once for the then current item after the box has closed.
    void GetInfo();
    // Blanks the label and hides the cover; nothing else.
    void ClearInfo();

    // The cover picture box's events.
    void Picture1_DblClick();
    void Picture1_MouseMove();

    // True while a GetInfo is on the stack (it may be showing its error box), or a cover that
    // has arrived shows the box of its fit test. The owner must not destroy this object, the
    // view, the player or the tray then.
    bool inGetInfo() const { return m_getInfoDepth > 0; }
    // Runs `idle` once no GetInfo is on the stack: at once, or when the outermost one ends.
    // A GetInfo still waiting for an error box to close is dropped then.
    void whenIdle(std::function<void()> idle);

    // Completed rebuilds of the display: a new number means a new item is on show.
    quint64 rebuilds() const { return m_rebuilds; }
    // Whether an item's ADTYPE marks it as an advert on the stream tuned at `address`. The
    // relay marks each of its songs "none" (in any case), so on its stations anything else is
    // an advert, an empty or missing ADTYPE too. Streams from elsewhere carry no ADTYPE: there
    // only one that is given and is not "none" marks an advert.
    static bool isAdvert(const QString& adType, const QString& address);
    // The rule for the item GetInfo read last, on the address tuned now.
    bool showsAdvert() const { return isAdvert(m_AdType, m_player.URL()); }

    // The caption line the caption timer shows.
    const QString& captionText() const { return m_CaptionText; }

    int16_t albumId() const { return m_AlbumId; }
    const QString& artist() const { return m_Artist; }
    const QString& author() const { return m_Author; }
    const QString& title() const { return m_Title; }
    const QString& adType() const { return m_AdType; }
    const QString& lastTitle() const { return m_LastTitle; }
    const QString& album() const { return m_Album; }
    const QString& mediumCover() const { return m_MediumCover; }
    const QString& largeCover() const { return m_LargeCover; }

private:
    void runGetInfo();
    // After the outermost run: runs a GetInfo that waited for an error box, or `whenIdle`.
    void settle();

    // Covers arrive after GetInfo has finished. Each rebuild of the display, ClearInfo and
    // double-click starts a new cover display; a picture for an older one is dropped.
    void supersedeCover() { ++m_coverEpoch; }
    void loadCover(const QString& address, std::function<void(const QImage&)> show);
    void loadAlbumCover(const QString& large, const QString& medium);
    void showLargeOrMediumCover(const QImage& large, const QString& medium);

    NowPlayingView& m_view;
    PlayerApi& m_player;
    TrayTooltipSink& m_tray;
    PictureLoader m_loadPicture;
    ErrorBox m_box;

    int16_t m_AlbumId = 0;
    QString m_Artist;
    QString m_Author;
    QString m_Title;
    QString m_AdType;
    QString m_LastTitle;
    QString m_Album;
    QString m_MediumCover;
    QString m_LargeCover;
    QString m_CaptionText;
    QString m_infoCaption;   // lblinfo's caption as built so far
    QString m_listing;       // Text1's text as built so far
    int16_t m_AttrIndex = 0; // the listing's index: a field, shared with a nested GetInfo
    int m_getInfoDepth = 0;
    bool m_getInfoWaits = false; // asked for while an error box was open
    std::function<void()> m_whenIdle;
    quint64 m_rebuilds = 0;   // completed rebuilds of the display
    quint64 m_coverEpoch = 0; // bumped by each new cover load: a late picture of an older one is stale
    std::function<void()> m_coverWaits; // the newest cover, arrived while an error box was open
    // Pictures delivered after this object has gone find the token expired.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace tunivox
