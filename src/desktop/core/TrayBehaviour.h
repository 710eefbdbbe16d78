// The main window's use of its tray component: the start-up set-up with the greeting
// balloon, the notice when a station is being tuned, the restore on a left double click
// and the pop-up menu on the right button.
#pragma once

#include "desktop/core/clsTray.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace tunivox {

// What the tray behaviour needs of the main window.
class TrayHost {
public:
    virtual ~TrayHost() = default;
    virtual void setWindowState(int16_t state) = 0; // 0 normal, 1 minimised, 2 maximised
    virtual void showWindow() = 0;                  // modeless, without an owner
    virtual int16_t lastWindowState() const = 0;    // m_LastWindowState
    virtual QString lblFormatCaption() const = 0;
    // Pops mnuPopup up at the pointer, with "&Show" as its default (bold) item.
    virtual void popupTrayMenu() = 0;
};

class TrayBehaviour : public clsTrayEvents {
public:
    static constexpr int32_t BalloonFlags = 17; // information icon, no sound
    static constexpr int32_t BalloonTimeout = 1000;
    static const QString& productName();     // "Tivelo Tunivox"
    static const QString& greetingTooltip(); // three lines, CR LF between them

    // shell: the notification-area layer; it must outlive this object.
    TrayBehaviour(TrayHost& host, NotifyIcon& shell);

    // Start-up: creates Tray, binds it to the window, shows the icon with the greeting
    // tooltip and the greeting balloon. processPendingEvents: see clsTray.
    void setUpTray(TrayWindow& window, std::function<void()> processPendingEvents = {});

    // After tuning: "Connecting to " and lblFormat's caption, as tooltip and balloon.
    void announceTuning();

    void Tray_DoubleClick(int16_t& Button);
    void Tray_MouseDown(int16_t& Button);
    void mnuShow_Click();

    // The component itself (null before setUpTray); the now-playing display writes its
    // tooltip. Destroying the component (releaseTray, or this object) removes the icon.
    clsTray* Tray() const { return m_Tray.get(); }
    void releaseTray() { m_Tray.reset(); }

    void DoubleClick(int16_t& Button) override { Tray_DoubleClick(Button); }
    void MouseDown(int16_t& Button) override { Tray_MouseDown(Button); }

private:
    void showBalloonOfTooltip();

    TrayHost& m_host;
    NotifyIcon& m_shell;
    std::unique_ptr<clsTray> m_Tray;
};

} // namespace tunivox
