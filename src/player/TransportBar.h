// The player's own controls (ui mode "full"): play/pause, stop, previous, next, a volume
// slider, mute and a one-line status, laid out to fit the player's 465 x 65 px.
#pragma once

#include <QIcon>
#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace tunivox {

class TransportBar : public QWidget {
    Q_OBJECT
public:
    explicit TransportBar(QWidget* parent = nullptr);

    void setPlaying(bool playing); // the play button shows pause while playing
    void setNavigation(bool previous, bool next);
    void setVolume(int volume);
    void setMute(bool mute);
    void setStatus(const QString& text); // shown as plain text, elided to fit
    // The controls Tab reaches, left to right as they are shown.
    QList<QWidget*> keyboardStops() const;

signals:
    void playPauseClicked();
    void stopClicked();
    void previousClicked();
    void nextClicked();
    void volumeChanged(int volume);
    void muteToggled(bool mute);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showStatus();
    void showMute(bool mute);

    // Made once: a style's standard icon is a new icon on every call, and each new one
    // leaves its own scaled pixmaps in Qt's pixmap cache (about 6 KB a tuning, up to the
    // cache's 10 MiB) when the buttons change icon with the play state.
    const QIcon m_playIcon;
    const QIcon m_pauseIcon;
    const QIcon m_volumeIcon;
    const QIcon m_mutedIcon;
    QToolButton* m_playPause;
    QToolButton* m_stop;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_mute;
    QSlider* m_volume;
    QLabel* m_status;
    QString m_statusText;
};

} // namespace tunivox
