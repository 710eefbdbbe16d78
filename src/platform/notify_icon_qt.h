// The notification-area call on Qt: one QSystemTrayIcon (StatusNotifierItem or XEmbed,
// as the desktop offers) driven by the shell's record, balloons through the desktop
// notification service when it runs and Qt's own balloon otherwise, and the user's
// actions handed back as the shell's notification codes.
#pragma once

#include "NotifyIcon.h"

#include <QDBusPendingCallWatcher>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

namespace tunivox {

class NotifyIconQt : public QObject, public NotifyIcon {
    Q_OBJECT
public:
    // windowIcon: the icon shown (the main window's), whatever icon handle the record holds,
    // unless another icon was registered for that handle.
    explicit NotifyIconQt(const QIcon& windowIcon, QObject* parent = nullptr);
    ~NotifyIconQt() override;

    int32_t Shell_NotifyIconW(uint32_t message, const notify::Record& record) override;
    void setNotificationSink(std::function<void(int32_t code)> sink) override;

    void registerIcon(uint32_t handle, const QIcon& icon) { m_icons.insert(handle, icon); }
    QSystemTrayIcon* trayIcon() const { return m_tray; }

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
    bool notificationServiceRunning() const;
    void sendNotification(const Balloon& balloon);
    void notify(const Balloon& balloon);
    void showQtBalloon(const Balloon& balloon);
    void closeNotification();
    void deliver(int32_t code);
    void deliverLater(int32_t code);

    QSystemTrayIcon* m_tray;
    QIcon m_windowIcon;
    QHash<uint32_t, QIcon> m_icons;
    std::function<void(int32_t)> m_sink;
    bool m_added = false;

    // The desktop notification service.
    bool m_signalsConnected = false;
    bool m_capabilitiesKnown = false;
    bool m_capabilitiesPending = false;
    bool m_bodyMarkup = false;
    Balloon m_waitingBalloon; // sent once the capabilities are known
    uint m_notificationId = 0;
};

} // namespace tunivox
