// QSystemTrayIcon and the desktop notification service behind the notification-area call.
#include "platform/notify_icon_qt.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>

namespace tunivox {

using namespace notify;

namespace {
const QString NotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString NotificationsInterface = QStringLiteral("org.freedesktop.Notifications");

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// Reasons the service gives in NotificationClosed.
constexpr uint ClosedExpired = 1;
constexpr uint ClosedDismissed = 2;

QDBusMessage notificationsCall(const QString& method) {
    return QDBusMessage::createMethodCall(NotificationsService, NotificationsPath, NotificationsInterface,
                                          method);
}

// The mask drops other flags, such as the no-sound one, before the comparison. NIIF_USER has no
// case here and gives an empty name, whereas showQtBalloon() uses the tray's icon for it.
QString serviceIconName(uint32_t flags) {
    switch (flags & NIIF_ICON_MASK) {
    case NIIF_INFO:
        return QStringLiteral("dialog-information");
    case NIIF_WARNING:
        return QStringLiteral("dialog-warning");
    case NIIF_ERROR:
        return QStringLiteral("dialog-error");
    default:
        return QString();
    }
}
} // namespace

NotificationServiceWatch::NotificationServiceWatch(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        m_state = State::Absent;
        return;
    }
    // Watching starts before the question below is sent, so an owner change between the two is not
    // missed.
    auto* watcher =
        new QDBusServiceWatcher(NotificationsService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                // From now on the answer to NameHasOwner is ignored, as it may describe a moment
                // before this change.
                m_changeSeen = true;
                set(newOwner.isEmpty() ? State::Absent : State::Running);
            });
    // Asked of the bus itself, never of the service, and answered later: nothing waits.
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << NotificationsService;
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(ask), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<bool> reply = *call;
        // A failed query counts as no service. That still settles the state, so a balloon held
        // back for it is shown through Qt instead of waiting on.
        if (!m_changeSeen)
            set(!reply.isError() && reply.value() ? State::Running : State::Absent);
    });
}

// The application object owns the watch. When it is destroyed the guarded pointer turns null, so a
// later call builds a new watch instead of returning a dangling pointer.
NotificationServiceWatch* NotificationServiceWatch::shared() {
    static QPointer<NotificationServiceWatch> watch;
    if (!watch)
        watch = new NotificationServiceWatch(QCoreApplication::instance());
    return watch;
}

void NotificationServiceWatch::set(State state) {
    if (state == m_state)
        return;
    // Stored before the signal goes out, because onServiceStateChanged() leads to showBalloon(),
    // which asks for the state again.
    m_state = state;
    emit stateChanged(state);
}

bool NotifyIconQt::onStatusNotifierTray() {
    // Qt 6.4 makes its icon a StatusNotifierItem when the watcher is on the bus and says a
    // host (a panel showing such items) is registered, and an XEmbed icon otherwise; it asks
    // once, waiting for the answers, when the first tray icon is made.
    static const bool answer = [] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface()->isServiceRegistered(WatcherService).value())
            return false;
        QDBusMessage get = QDBusMessage::createMethodCall(
            WatcherService, QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
    }();
    return answer;
}

NotifyIconQt::NotifyIconQt(const QIcon& windowIcon, QObject* parent, NotificationServiceWatch* service)
    : QObject(parent), m_statusNotifier(onStatusNotifierTray()), m_tray(new QSystemTrayIcon(this)),
      m_windowIcon(windowIcon), m_service(service ? service : NotificationServiceWatch::shared()) {
    connect(m_service, &NotificationServiceWatch::stateChanged, this, &NotifyIconQt::onServiceStateChanged);
    // No context menu until setMenu, and on an XEmbed tray none at all: there the right
    // button is reported to the program, which pops its own menu up.
    m_tray->setIcon(m_windowIcon);
    connect(m_tray, &QSystemTrayIcon::activated, this, &NotifyIconQt::onActivated);
    connect(m_tray, &QSystemTrayIcon::messageClicked, this, &NotifyIconQt::onMessageClicked);
}

NotifyIconQt::~NotifyIconQt() {
    // Cleared first, so that no code reaches the program while the icon is being torn down.
    m_sink = nullptr;
    if (m_added)
        closeNotification();
}

// An empty function turns reporting off; deliver() then drops the codes.
void NotifyIconQt::setNotificationSink(std::function<void(int32_t)> sink) {
    m_sink = std::move(sink);
}

void NotifyIconQt::setMenu(QMenu* menu) {
    // Qt exports a tray icon's context menu over com.canonical.dbusmenu (the item's Menu
    // property names it), items, separators and mnemonics as they are; an XEmbed icon with
    // a context menu would pop it up by itself, so there it is never given one.
    if (m_statusNotifier)
        m_tray->setContextMenu(menu);
}

bool NotifyIconQt::menuDrawnByTray() const {
    return m_statusNotifier && m_tray->contextMenu();
}

// Qt guesses from the text itself whether a tooltip or balloon is rich text. Text it would take as
// plain passes unchanged; otherwise a joiner follows each opening angle bracket and ampersand. A
// three-character bold tag thus becomes four characters and shows as typed.
QString NotifyIconQt::plainForDisplay(const QString& text) {
    if (!Qt::mightBeRichText(text))
        return text;
    QString safe;
    safe.reserve(text.size() + 8);
    for (QChar c : text) {
        safe.append(c);
        if (c == u'<' || c == u'&')
            safe.append(QChar(0x2060)); // word joiner: invisible, breaks the tag or entity
    }
    return safe;
}

// Returns 1 when the request is accepted and 0 when it is refused. An icon must be added before it
// can be modified or deleted, and a second NIM_ADD is refused. Balloon fields count only with
// NIM_MODIFY; NIM_ADD ignores them.
int32_t NotifyIconQt::Shell_NotifyIconW(uint32_t message, const Record& record) {
    const uint32_t flags = readU32(record, OffUFlags);
    switch (message) {
    case NIM_ADD:
        if (m_added)
            return 0;
        applyIconAndTip(flags, record);
        m_tray->show();
        m_added = true;
        return 1;
    case NIM_MODIFY:
        if (!m_added)
            return 0;
        applyIconAndTip(flags, record);
        if (flags & NIF_INFO)
            showBalloon({readText(record, OffSzInfoTitle, SizeSzInfoTitle),
                         readText(record, OffSzInfo, SizeSzInfo), readU32(record, OffUTimeout),
                         readU32(record, OffDwInfoFlags)});
        // Tells only that the request was taken: the balloon may still be held back or waiting for
        // a reply from the bus.
        return 1;
    case NIM_DELETE:
        if (!m_added)
            return 0;
        closeNotification();
        // Otherwise a balloon held while the service state was unknown could still be sent after
        // the icon has gone.
        m_heldBalloon.reset();
        m_tray->hide();
        m_added = false;
        return 1;
    // Both are accepted for an existing icon but change nothing, so the codes delivered to the
    // sink stay the same whatever version is asked for.
    case NIM_SETFOCUS:
    case NIM_SETVERSION:
        return m_added ? 1 : 0;
    default:
        return 0;
    }
}

void NotifyIconQt::applyIconAndTip(uint32_t flags, const Record& record) {
    // A field whose flag is missing keeps its earlier value. A handle not found in m_icons gives
    // the window icon.
    if (flags & NIF_ICON)
        m_tray->setIcon(m_icons.value(readU32(record, OffHIcon), m_windowIcon));
    if (flags & NIF_TIP)
        m_tray->setToolTip(plainForDisplay(readText(record, OffSzTip, SizeSzTip)));
}

// Picks the route by what is known of the notification service: hold the balloon until that is
// settled, send it over the bus, or use Qt's own tray balloon.
void NotifyIconQt::showBalloon(const Balloon& balloon) {
    switch (m_service->state()) {
    case NotificationServiceWatch::State::Unknown:
        m_heldBalloon = balloon; // the newest replaces one not shown yet, as in the shell
        break;
    case NotificationServiceWatch::State::Running:
        sendNotification(balloon);
        break;
    case NotificationServiceWatch::State::Absent:
        showQtBalloon(balloon);
        break;
    }
}

void NotifyIconQt::onServiceStateChanged(NotificationServiceWatch::State state) {
    // Another service (or none) may read markup differently: ask again before the next one.
    m_capabilitiesKnown = false;
    if (state != NotificationServiceWatch::State::Unknown && m_heldBalloon) {
        // Copied out before the reset, which destroys the held balloon; clearing it first also
        // means it is shown just once.
        const Balloon held = *m_heldBalloon;
        m_heldBalloon.reset();
        showBalloon(held);
    }
}

void NotifyIconQt::sendNotification(const Balloon& balloon) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Connected on first use and before any Notify, so the end or click of the first notification
    // is heard too. Signals about other programs' notifications may arrive as well, hence the id
    // checks in both slots.
    if (!m_signalsConnected) {
        bus.connect(NotificationsService, NotificationsPath, NotificationsInterface,
                    QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
        bus.connect(NotificationsService, NotificationsPath, NotificationsInterface,
                    QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        m_signalsConnected = true;
    }
    if (m_capabilitiesKnown) {
        notify(balloon);
        return;
    }
    // Whether the service reads markup in the body decides how the text is escaped, so the
    // first balloon waits for the answer (asynchronously: the GUI thread never blocks on it).
    m_waitingBalloon = balloon;
    // A request is already under way, and its reply shows whatever m_waitingBalloon holds by then.
    // If three balloons come in meanwhile, only the third appears.
    if (m_capabilitiesPending)
        return;
    m_capabilitiesPending = true;
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(notificationsCall(QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        // Cleared before the error check, so that after a failure the next balloon can ask again.
        m_capabilitiesPending = false;
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isError()) {
            // Without an answer the escaping cannot be chosen, so this balloon goes through Qt and
            // m_capabilitiesKnown stays false.
            showQtBalloon(m_waitingBalloon);
            return;
        }
        m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
        m_capabilitiesKnown = true;
        notify(m_waitingBalloon);
    });
}

// Passing m_notificationId makes the new balloon replace the one still on screen, while 0 asks for
// a new one. The action called "default" lets a click on the notification come back through
// onActionInvoked().
void NotifyIconQt::notify(const Balloon& balloon) {
    QVariantMap hints;
    if (balloon.flags & NIIF_NOSOUND)
        hints.insert(QStringLiteral("suppress-sound"), true);
    QDBusMessage call = notificationsCall(QStringLiteral("Notify"));
    // Summary is always plain text for the service; the body only where it reads markup.
    call << QGuiApplication::applicationDisplayName() << m_notificationId << serviceIconName(balloon.flags)
         << balloon.title << (m_bodyMarkup ? balloon.text.toHtmlEscaped() : balloon.text)
         << QStringList{QStringLiteral("default"), QString()} << hints << int32_t(balloon.timeout);
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    // The reply comes after this method has returned, so the lambda keeps its own copy of the
    // balloon for the fallback.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, balloon](QDBusPendingCallWatcher* pending) {
                pending->deleteLater();
                const QDBusPendingReply<uint> reply = *pending;
                if (reply.isError()) {
                    m_capabilitiesKnown = false; // the service may have gone; ask again next time
                    showQtBalloon(balloon);
                    return;
                }
                // Kept to replace or close this notification later and to recognise its signals.
                // The show code waits for this reply because only now has the service accepted the
                // balloon.
                m_notificationId = reply.value();
                deliver(NIN_BALLOONSHOW);
            });
}

void NotifyIconQt::showQtBalloon(const Balloon& balloon) {
    // A StatusNotifierItem's own balloon is a request to the same notification service:
    // without it there is nobody to show one, and the tooltip alone tells.
    if (!m_added || m_statusNotifier)
        return;
    // Qt's balloon makes no sound, so the no-sound flag needs nothing here.
    const QString title = plainForDisplay(balloon.title);
    const QString text = plainForDisplay(balloon.text);
    const int msecs = int(qMin<uint32_t>(balloon.timeout, 0x7FFFFFFF));
    switch (balloon.flags & NIIF_ICON_MASK) {
    case NIIF_INFO:
        m_tray->showMessage(title, text, QSystemTrayIcon::Information, msecs);
        break;
    case NIIF_WARNING:
        m_tray->showMessage(title, text, QSystemTrayIcon::Warning, msecs);
        break;
    case NIIF_ERROR:
        m_tray->showMessage(title, text, QSystemTrayIcon::Critical, msecs);
        break;
    case NIIF_USER:
        m_tray->showMessage(title, text, m_tray->icon(), msecs);
        break;
    default:
        m_tray->showMessage(title, text, QSystemTrayIcon::NoIcon, msecs);
        break;
    }
    deliverLater(NIN_BALLOONSHOW);
}

void NotifyIconQt::closeNotification() {
    if (m_notificationId == 0)
        return;
    QDBusMessage call = notificationsCall(QStringLiteral("CloseNotification"));
    call << m_notificationId;
    QDBusConnection::sessionBus().asyncCall(call);
    // Forgotten at once, without waiting for the service. The NotificationClosed signal that
    // follows then no longer matches, so a close made by the program itself reports no hide code.
    m_notificationId = 0;
}

void NotifyIconQt::onActivated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger: // a left click: Qt reports it once, as press and release
        deliver(WM_LBUTTONDOWN);
        deliver(WM_LBUTTONUP);
        // A StatusNotifierItem panel reports its "open" gesture (a click, or each click of a
        // double click) as an activation and never as a double click: the activation is the
        // double click that restores the window.
        if (m_statusNotifier)
            deliver(WM_LBUTTONDBLCLK);
        break;
    case QSystemTrayIcon::DoubleClick:
        deliver(WM_LBUTTONDBLCLK);
        break;
    case QSystemTrayIcon::Context:
        deliver(WM_RBUTTONDOWN);
        break;
    default:
        break;
    }
}

// Serves Qt's own balloon; clicks on a service notification come through onActionInvoked() and end
// in the same code.
void NotifyIconQt::onMessageClicked() {
    deliver(NIN_BALLOONUSERCLICK);
}

void NotifyIconQt::onNotificationClosed(uint id, uint reason) {
    // Zero means that no notification is open, so it must not count as a match.
    if (id == 0 || id != m_notificationId)
        return;
    // Cleared before the sink is called, so a balloon the sink asks for in response does not try
    // to replace the closed one. Reasons 1 and 2 give the time-out code, and 3 gives the hide
    // code.
    m_notificationId = 0;
    // Expiry and the user's close button are the shell's time-out; any other end is a hide.
    deliver(reason == ClosedExpired || reason == ClosedDismissed ? NIN_BALLOONTIMEOUT : NIN_BALLOONHIDE);
}

void NotifyIconQt::onActionInvoked(uint id, const QString& actionKey) {
    // The id is kept, so that the closing of the clicked notification is still recognised when its
    // own signal arrives.
    if (id != 0 && id == m_notificationId && actionKey == u"default")
        deliver(NIN_BALLOONUSERCLICK);
}

void NotifyIconQt::deliver(int32_t code) {
    if (m_sink)
        m_sink(code);
}

// The sink is looked up when the timer fires, so one replaced in the meantime gets the code. With
// this object as the timer's context, nothing is called once it has been destroyed.
void NotifyIconQt::deliverLater(int32_t code) {
    // The balloon is on screen once the event loop runs again, not inside the shell call.
    QTimer::singleShot(0, this, [this, code] { deliver(code); });
}

} // namespace tunivox
