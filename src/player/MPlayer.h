// The embedded media player: a widget with its transport bar, backed by the engine.
// It implements PlayerApi and raises the player's nine events as Qt signals, always on
// the GUI thread, only once the player has finished the change they tell of, and one at a
// time in order (PlayerEventQueue): a handler runs to its end before the next is raised.
#pragma once

#include "player/core/PlayerApi.h"

#include <QWidget>
#include <memory>

namespace tunivox {

struct PlayerEvent;

class MPlayer : public QWidget, public PlayerApi {
    Q_OBJECT
public:
    explicit MPlayer(QWidget* parent = nullptr);
    ~MPlayer() override;

    // PlayerApi
    void setURL(const QString& url) override;
    QString URL() const override;
    PlayState playState() const override;
    PlayerControls& controls() override;
    std::shared_ptr<const MediaItem> currentMedia() const override;

    // Gets an address ready for a tune that may follow, or lets it go (PlayerSession).
    void prepare(const QString& url, bool requestEarly = false);
    void dropPreparation();
    void standBy(const QString& host, int forMs);

    // Settings the window gives the player at creation.
    void setAutoStart(bool on);
    bool autoStart() const;
    void setUiMode(const QString& mode); // "full": transport bar shown; "none": hidden
    QString uiMode() const;
    void setVolume(int volume); // 0..100
    int volume() const;
    void setMute(bool mute);
    bool mute() const;
    void setRate(double rate);
    double rate() const;
    void setPlayCount(int count);
    int playCount() const;
    void setContextMenuEnabled(bool on);
    bool contextMenuEnabled() const;
    void setErrorDialogsEnabled(bool on);
    bool errorDialogsEnabled() const;
    void setInvokeURLs(bool on); // web addresses sent by a stream: http/https only, default browser
    bool invokeURLs() const;

    // A short human-readable status of the engine (shown in the transport bar).
    QString statusText() const;
    // Whether the playlist has an entry after / before the current one.
    bool hasNext() const;
    bool hasPrevious() const;

signals:
    void PlayStateChange(int newState);
    void StatusChange();
    void NewStream();
    void Buffering(bool start);
    void MediaChange(const QString& itemName);
    void CurrentMediaItemAvailable(const QString& itemName);
    void CurrentItemChange(const QString& itemName);
    void DeviceConnect(const QString& device);
    void DeviceStatusChange(const QString& device, const QString& status);
    // The volume changed (from the program or the transport bar's slider).
    void volumeChanged(int volume);

private:
    void raise(const PlayerEvent& event);
    void showFailure(const QString& reason);
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace tunivox
