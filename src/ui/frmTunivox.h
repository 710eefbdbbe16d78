// The main window: its controls at their designed places, sizes, stacking and focus
// order, the resize handling, the caption marquee and the station list's hover hint.
// What the controls do when used (tuning, now-playing, tray, keys) is wired by the app.
#pragma once

#include "platform/MousePointer.h"
#include "player/MPlayer.h"
#include "ui/PictureBox.h"
#include "ui/core/BackgroundPicture.h"
#include "ui/core/CaptionMarquee.h"

#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

class QLabel;
class QMenu;
class QAction;
class QPlainTextEdit;
class QTimer;
class QNetworkAccessManager;

namespace tunivox {

class AdvertPanel;

// Window state codes: 0 normal, 1 minimised, 2 maximised.
enum WindowStateCode : int16_t { StateNormal = 0, StateMinimised = 1, StateMaximised = 2 };

// A station row. Rows sort by a fixed, locale-independent, case-insensitive order, so a
// remembered position means the same row at every start.
class StationItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    bool operator<(const QListWidgetItem& other) const override;
};

// The text a label shows for a caption: "&&" shows one "&", a single "&" marks a
// mnemonic and is not shown.
QString labelDisplayText(const QString& caption);

class frmTunivox : public QWidget {
    Q_OBJECT
public:
    explicit frmTunivox(QWidget* parent = nullptr);
    ~frmTunivox() override;

    // Controls, by the names the rest of the program uses.
    QLabel* lblFormat;
    QLabel* lblStatus;
    PictureBox* Picture1;
    QLabel* lblinfo;
    tunivox::MPlayer* MPlayer;
    PictureBox* Updates;
    QLabel* Label1;
    std::array<AdvertPanel*, 2> Scriptlet1;
    std::array<AdvertPanel*, 2> Scriptlet2;
    std::array<AdvertPanel*, 2> Scriptlet3;
    QListWidget* List1;
    QPlainTextEdit* Text1;
    QTimer* Timer1;
    QMenu* mnuPopup;
    QAction* mnuShow;
    QAction* mnuExit;

    int16_t m_LastWindowState = StateNormal;
    // Hidden into the tray by a minimise. Some window managers (mutter on Xwayland) take the
    // minimised state off a window once it is withdrawn; the window still counts as minimised
    // until it is restored, so that the caption scrolls and the state to restore is kept.
    bool m_hiddenInTray = false;
    CaptionMarquee m_Marquee;

    // Captions as the program set them (labels show them with the "&&" rule).
    QString lblFormatCaption() const { return m_lblFormatCaption; }
    void setLblFormatCaption(const QString& caption);
    // What a screen reader calls the player when `station` (lblFormat's caption) is tuned.
    static QString playerAccessibleName(const QString& station);
    QString lblinfoCaption() const { return m_lblinfoCaption; }
    void setLblinfoCaption(const QString& caption);
    QString lblStatusCaption() const { return m_lblStatusCaption; }
    void setLblStatusCaption(const QString& caption);
    // Text1's text exactly as set (CR LF kept); the box shows it with plain line breaks.
    QString text1Text() const { return m_text1Text; }
    void setText1Text(const QString& text);
    // The now-playing line the caption timer shows; the now-playing display sets it.
    QString captionText() const { return m_CaptionText; }
    void setCaptionText(const QString& line);

    int16_t WindowState() const;
    void setWindowStateCode(int16_t state);
    // Before a restore from the tray (its state set, then shown): on Wayland, a window that may
    // be in the compositor's minimised state is hidden, so that showing it maps it anew.
    void prepareRestore();
    void setMousePointer(int style); // a MousePointer code
    float twipsPerPixelX() const;
    float twipsPerPixelY() const;
    float widthTwips() const;
    float heightTwips() const;
    void setSizeTwips(float widthTwips, float heightTwips);

    void Form_Resize();
    void Timer1_Timer();
    void List1_MouseMove(Qt::MouseButtons buttons, QPoint pos);

    // Advert pages are loaded from the maker's site once the window exists.
    void loadAdvertPages(const QString& siteBase);
    // Decodes the background for a window of up to `largest` (the client area can only be
    // smaller), so that later paints cut from it instead of decoding.
    void prepareBackground(QSize largest);
    // Drops the background's pixels that the opaque controls cover; done by itself once the
    // window has kept its size for a while.
    void keepOnlyUncoveredBackground();
    const BackgroundPicture& background() const { return m_background; }

signals:
    void List1_DblClick();
    void unloading(); // the window is being unloaded (close button, Exit, Q)
    void Picture1_DblClick();
    void Picture1_MouseMove();
    void Updates_Click();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void announceNowPlaying();
    void showNowPlayingNotice();
    QWidget* m_nowPlayingNotice;
    QTimer* m_noticeDue;
    QElapsedTimer m_sinceFocusMoved;
    QRegion coveredByControls() const;
    BackgroundPicture m_background;
    QTimer* m_backgroundSettled;
    QString m_lblFormatCaption;
    QString m_lblinfoCaption;
    QString m_lblStatusCaption;
    QString m_text1Text;
    QString m_text1Shown; // what the box showed after the program last set it
    QString m_CaptionText;
    QNetworkAccessManager* m_network;
    bool m_unloaded = false;
    bool m_painted = false; // for the trace: the first paint is when the window is first seen
    // The outer size last asked for in twips: windows have whole pixels, so while the
    // window keeps the pixel size that request gave, the twips asked for stand.
    QSizeF m_requestedTwips;
};

} // namespace tunivox
