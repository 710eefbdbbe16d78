// The notification-area call on Qt: one QSystemTrayIcon (StatusNotifierItem or XEmbed,
// as the desktop offers) driven by the shell's record, balloons through the desktop
// notification service when it runs and Qt's own balloon otherwise, and the user's
// actions handed back as the shell's notification codes. Whether the service runs is
// learnt from the bus without ever waiting for it: one question when the watch starts, then
// the bus's word whenever the service comes or goes.
//
// The two kinds of tray differ in what the program does itself:
// - XEmbed (old-style X11 trays): the program pops its menu up at the pointer on the right
//   button, a double click restores, Qt's own balloon stands in for a missing service.
// - StatusNotifierItem (the panels of GNOME, KDE, XFCE, wlroots, Wayland included): the
//   menu is exported over com.canonical.dbusmenu and the panel draws it; the panel's
//   activation is the one gesture it has for "open", so it counts as the double click;
//   a balloon needs the notification service, and none is tried while it is absent.
#pragma once

#include "platform/NotifyIcon.h"

#include <QDBusPendingCallWatcher>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <optional>

class QMenu;

namespace tunivox {

// Whether the desktop notification service (org.freedesktop.Notifications) runs on the
// session bus: unknown until the bus answers the question asked when the watch is made,
// then kept current by the bus's notices of the name changing hands.
class NotificationServiceWatch : public QObject {
    Q_OBJECT
public:
    enum class State { Unknown, Running, Absent };
    explicit NotificationServiceWatch(QObject* parent = nullptr);
    // The program's one watch, made on first use and kept until the application ends. Making
    // it early lets its answer arrive before the first balloon is asked for.
    static NotificationServiceWatch* shared();
    State state() const { return m_state; }

signals:
    void stateChanged(NotificationServiceWatch::State state);

private:
    void set(State state);
    State m_state = State::Unknown;
    bool m_changeSeen = false; // a notice came before the answer: the answer is older
};

class NotifyIconQt : public QObject, public NotifyIcon {
    Q_OBJECT
public:
    // windowIcon: the icon shown (the main window's), whatever icon handle the record holds,
    // unless another icon was registered for that handle. `service` tells whether balloons
    // go to the notification service (the shared watch unless given).
    explicit NotifyIconQt(const QIcon& windowIcon, QObject* parent = nullptr,
                          NotificationServiceWatch* service = nullptr);
    ~NotifyIconQt() override;

    int32_t Shell_NotifyIconW(uint32_t message, const notify::Record& record) override;
    void setNotificationSink(std::function<void(int32_t code)> sink) override;

    void registerIcon(uint32_t handle, const QIcon& icon) { m_icons.insert(handle, icon); }
    QSystemTrayIcon* trayIcon() const { return m_tray; }

    // Whether the icon is a StatusNotifierItem. Qt decides once per process, when it makes
    // its first tray icon, by asking the bus whether a StatusNotifierItem host is there;
    // this is the same question at the same moment, and the answer is kept likewise.
    static bool onStatusNotifierTray();

    // The tray menu. On a StatusNotifierItem tray it is exported to the panel, which draws
    // it; on an XEmbed tray the program pops it up itself on the right button.
    void setMenu(QMenu* menu);
    // Whether the panel draws the menu: then the program shows none of its own.
    bool menuDrawnByTray() const;

    // A text made safe for Qt's labels and tooltips, which would render markup: when the
    // text could be taken for rich text, an invisible word joiner goes after each '<' and
    // '&', so it shows as the same plain characters.
    static QString plainForDisplay(const QString& text);

private slots:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onMessageClicked();
    void onNotificationClosed(uint id, uint reason);
    void onActionInvoked(uint id, const QString& actionKey);

private:
    struct Balloon {
        QString title;
        QString text;
        uint32_t timeout = 0;
        uint32_t flags = 0;
    };

    void applyIconAndTip(uint32_t flags, const notify::Record& record);
    void showBalloon(const Balloon& balloon);
    void onServiceStateChanged(NotificationServiceWatch::State state);
    void sendNotification(const Balloon& balloon);
    void notify(const Balloon& balloon);
    void showQtBalloon(const Balloon& balloon);
    void closeNotification();
    void deliver(int32_t code);
    void deliverLater(int32_t code);

    const bool m_statusNotifier;
    QSystemTrayIcon* m_tray;
    QIcon m_windowIcon;
    QHash<uint32_t, QIcon> m_icons;
    std::function<void(int32_t)> m_sink;
    bool m_added = false;

    // The desktop notification service.
    NotificationServiceWatch* m_service;
    std::optional<Balloon> m_heldBalloon; // asked for before the bus said whether it runs
    bool m_signalsConnected = false;
    bool m_capabilitiesKnown = false;
    bool m_capabilitiesPending = false;
    bool m_bodyMarkup = false;
    Balloon m_waitingBalloon; // sent once the capabilities are known
    uint m_notificationId = 0;
};

} // namespace tunivox
