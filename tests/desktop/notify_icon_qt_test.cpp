// The notification-area layer against a real tray: a private X server with an XEmbed tray
// (trayer) and a private session bus, clicked with xdotool. The tray component drives the
// layer, so the codes come back as the component's events.
#include "FakeTrayWindow.h"
#include "PrivateDesktop.h"
#include "desktop/core/clsTray.h"
#include "platform/notify_icon_qt.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>

using namespace tunivox;

namespace {

// Started once for the whole program, ended after the last test.
struct Desktop : ::testing::Environment {
    test::PrivateDesktop session;
    QProcess trayer;
    std::unique_ptr<QApplication> app;
    // Empty when the desktop is usable; otherwise each fixture test skips with this text.
    QString skipReason;

    void SetUp() override {
        // Absent tools, or a server that does not start, lead to a skip and not a failure; app
        // then stays null.
        skipReason = test::PrivateDesktop::missing({"Xvfb", "trayer", "xdotool", "dbus-daemon"});
        if (!skipReason.isEmpty())
            return;
        if (!session.start()) {
            skipReason = QStringLiteral("the private X server or bus did not start");
            return;
        }
        test::PrivateDesktop::dieWithTest(trayer);
        trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                      QStringLiteral("left"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                      QStringLiteral("--height"), QStringLiteral("32")});
        // The tray must own its selection before the application starts: a tray that appears
        // later makes Qt re-create its icon, dropping clicks and balloons in between.
        QProcess::execute(QStringLiteral("timeout"),
                          {QStringLiteral("10"), QStringLiteral("xdotool"), QStringLiteral("search"),
                           QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--class"), QStringLiteral("trayer")});
        // QApplication keeps a reference to argc and the argv pointers for its whole life, so they
        // must outlast this method.
        static int argc = 1;
        static char name[] = "notify_icon_qt_test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        app.reset(); // before its X server goes
        session.stop({&trayer});
    }
};

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of it, and the raw pointer is just for access.
Desktop* const theDesktop = static_cast<Desktop*>(::testing::AddGlobalTestEnvironment(new Desktop));
Desktop& desktop() {
    return *theDesktop;
}

using test::waitFor;
using Events = test::RecordedTrayEvents;

// Blocks until the tool ends. A crash or a failed start gives a negative code and so counts as
// false.
bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// A desktop notification service on the private bus, recording what it is asked.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // body-markup tells a client that the text is parsed for tags, which is why the layer has to
    // escape it.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};
    QString appIcon, summary, body;
    QStringList actions;
    QVariantMap hints;
    // -2 means not called yet: in the notification standard -1 asks for the service's default and
    // 0 for no expiry.
    int timeout = -2;
    int notifies = 0;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString&, uint, const QString& icon, const QString& s, const QString& b,
                const QStringList& a, const QVariantMap& h, int t) {
        appIcon = icon, summary = s, body = b, actions = a, hints = h, timeout = t;
        ++notifies;
        // A fixed id, which the test repeats when it emits the click and close signals.
        return 7;
    }
    void CloseNotification(uint) {}
signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& actionKey);
};

class NotifyIconQtTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves out the test body, but TearDown still runs and finds empty
        // pointers.
        if (!desktop().skipReason.isEmpty())
            GTEST_SKIP() << "missing: " << desktop().skipReason.toStdString();
        ASSERT_TRUE(waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
            << "the tray did not start";
        QPixmap pixmap(22, 22);
        pixmap.fill(Qt::darkRed);
        layer = std::make_unique<NotifyIconQt>(QIcon(pixmap));
        tray = std::make_unique<clsTray>(*layer);
        tray->setEvents(&events);
        tray->Initialize(window);
    }
    void TearDown() override {
        // The tray refers to the layer and may still call it from its destructor, so it goes
        // first.
        tray.reset();
        layer.reset();
    }
    test::FakeTrayWindow window{1, 2};
    Events events;
    std::unique_ptr<NotifyIconQt> layer;
    std::unique_ptr<clsTray> tray;
};

} // namespace

TEST_F(NotifyIconQtTest, TheIconShowsItsTooltipAsPlainTextAndReportsClicks) {
    // The tray menu is the program's to pop up on an XEmbed tray: the icon is not given it.
    QMenu menu(QStringLiteral("Popup"));
    menu.addAction(QStringLiteral("&Show"));
    layer->setMenu(&menu);
    EXPECT_FALSE(NotifyIconQt::onStatusNotifierTray());
    EXPECT_FALSE(layer->menuDrawnByTray());
    EXPECT_EQ(layer->trayIcon()->contextMenu(), nullptr);
    const QString tip = QStringLiteral("<b>Tivelo</b> & Tunivox\r\nDouble Click a format");
    tray->setTooltip(tip);
    tray->AddIcon();
    QSystemTrayIcon* icon = layer->trayIcon();
    EXPECT_TRUE(icon->isVisible());
    EXPECT_FALSE(Qt::mightBeRichText(icon->toolTip()));
    // The layer's text may hold U+2060, an invisible word joiner, which keeps Qt from taking it
    // for rich text; with that removed the original must be left.
    EXPECT_EQ(icon->toolTip().remove(QChar(0x2060)), tip);
    // The width is 0 until the tray has embedded the icon, and clicking needs its real position.
    ASSERT_TRUE(waitFor([&] { return icon->geometry().width() > 0; })) << "the icon was not embedded";

    const QPoint centre = icon->geometry().center();
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
                         QString::number(centre.y())}));
    // X numbers the buttons 1 for left and 3 for right, whereas the events say 0 and 1.
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(waitFor([&] { return events.raised.size() >= 2; }));
    EXPECT_EQ(events.raised, (std::vector<std::string>{"MouseDown0", "MouseUp0"}));

    events.raised.clear();
    xdotool({QStringLiteral("click"), QStringLiteral("3")});
    EXPECT_TRUE(waitFor([&] { return !events.raised.empty(); }));
    EXPECT_EQ(events.raised, (std::vector<std::string>{"MouseDown1"}));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr); // no menu of Qt's own

    events.raised.clear();
    // 80 ms between the clicks is well inside Qt's default double-click time. Single-click events
    // may come along, hence the search for one entry.
    xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
             QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    EXPECT_TRUE(waitFor([&] { return events.has("DoubleClick0"); }));

    tray->RemoveIcon();
    EXPECT_FALSE(icon->isVisible());
}

// The fake service on a connection of its own, on the bus while it exists.
class ServiceOnTheBus {
public:
    FakeNotifications service;
    // A named connection of its own makes the fake a separate peer, so calls and signals really
    // cross the bus.
    ServiceOnTheBus()
        : m_connection(QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                     QStringLiteral("fake"))) {
        // The object is there before the name is claimed, so a client that reacts to the name
        // finds something to call.
        EXPECT_TRUE(
            m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        EXPECT_TRUE(m_connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    ~ServiceOnTheBus() { leave(); }
    void leave() {
        // A second call, from the destructor after an explicit leave, ends here because the
        // connection was replaced by an unconnected one.
        if (!m_connection.isConnected())
            return;
        m_connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
        // Disconnecting by name does not close the connection while an object still refers to it;
        // this drops that reference.
        m_connection = QDBusConnection(QString());
    }

private:
    QDBusConnection m_connection;
};

bool qtBalloonShown() {
    // QBalloonTip is private to Qt, so it is recognised by its class name.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QBalloonTip") && w->isVisible())
            return true;
    return false;
}

// The service comes after the icon, and goes again: balloons follow it, as the bus tells.
TEST_F(NotifyIconQtTest, BalloonsGoToTheNotificationServiceWhileItRuns) {
    using State = NotificationServiceWatch::State;
    // Starting from Absent makes the change to Running something the watch has to notice on its
    // own.
    ASSERT_TRUE(waitFor([] { return NotificationServiceWatch::shared()->state() == State::Absent; }));
    auto bus = std::make_unique<ServiceOnTheBus>();
    FakeNotifications& service = bus->service;
    ASSERT_TRUE(waitFor([] { return NotificationServiceWatch::shared()->state() == State::Running; }));

    tray->AddIcon();
    // 17 is the information icon, 1, plus the no-sound flag, 16; they return below as
    // dialog-information and suppress-sound.
    tray->ShowBalloonTip(QStringLiteral("Connecting to <Hits> FM"), QStringLiteral("Tivelo Tunivox"), 17,
                         1000);
    ASSERT_TRUE(waitFor([&] { return events.has("BalloonShow"); }));
    EXPECT_EQ(service.notifies, 1);
    EXPECT_EQ(service.summary, QStringLiteral("Tivelo Tunivox"));
    EXPECT_EQ(service.body, QStringLiteral("Connecting to &lt;Hits&gt; FM")); // the service reads markup
    EXPECT_EQ(service.appIcon, QStringLiteral("dialog-information"));
    EXPECT_EQ(service.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    EXPECT_EQ(service.timeout, 1000);
    // The standard's name for a click on the notification itself; a service reports that click
    // under this key.
    EXPECT_TRUE(service.actions.contains(QStringLiteral("default")));
    EXPECT_FALSE(qtBalloonShown()) << "Qt's balloon as well";

    emit service.ActionInvoked(7, QStringLiteral("default"));
    EXPECT_TRUE(waitFor([&] { return events.has("BalloonClicked"); }));
    // Reason 1 means expired, which the component reports as a timeout.
    emit service.NotificationClosed(7, 1);
    EXPECT_TRUE(waitFor([&] { return events.has("BalloonTimeout"); }));

    // Without the no-sound flag the hint is absent.
    tray->ShowBalloonTip(QStringLiteral("again"), QStringLiteral("Tivelo Tunivox"), 1, 1000);
    EXPECT_TRUE(waitFor([&] { return service.notifies == 2; }));
    EXPECT_FALSE(service.hints.contains(QStringLiteral("suppress-sound")));

    // The service goes: the next balloon is Qt's own.
    bus->leave();
    // Until the watch has seen the name go, a balloon could still be sent to the bus.
    ASSERT_TRUE(waitFor([] { return NotificationServiceWatch::shared()->state() == State::Absent; }));
    tray->ShowBalloonTip(QStringLiteral("gone"), QStringLiteral("Tivelo Tunivox"), 1, 1000);
    EXPECT_TRUE(waitFor(qtBalloonShown));
    EXPECT_EQ(service.notifies, 2);
}

// A balloon asked for before the bus has said whether the service runs waits for the answer
// and then goes where it says; the GUI thread never waits for the bus meanwhile.
TEST_F(NotifyIconQtTest, ABalloonAskedForBeforeTheAnswerIsShownOnceItComes) {
    ServiceOnTheBus bus;
    // The shared watch may already have its answer from an earlier test; a new one starts as
    // Unknown.
    NotificationServiceWatch watch;
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkBlue);
    NotifyIconQt early(QIcon(pixmap), nullptr, &watch);
    clsTray earlyTray(early);
    Events earlyEvents;
    earlyTray.setEvents(&earlyEvents);
    earlyTray.Initialize(window);
    earlyTray.AddIcon();
    earlyTray.ShowBalloonTip(QStringLiteral("Welcome"), QStringLiteral("Tivelo Tunivox"), 1, 1000);
    // Nothing since the watch was created has run the event loop; the waitFor below does.
    EXPECT_EQ(watch.state(), NotificationServiceWatch::State::Unknown); // the answer needs the event loop
    EXPECT_EQ(bus.service.notifies, 0);

    ASSERT_TRUE(waitFor([&] { return earlyEvents.has("BalloonShow"); }));
    EXPECT_EQ(bus.service.notifies, 1);
    EXPECT_EQ(bus.service.body, QStringLiteral("Welcome"));
    earlyTray.RemoveIcon();
}

TEST_F(NotifyIconQtTest, WithoutTheServiceQtsOwnBalloonShowsThePlainText) {
    // Without a bus connection, Absent would prove nothing about a missing service.
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
        << QDBusConnection::sessionBus().lastError().message().toStdString() << " "
        << qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString();
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.freedesktop.Notifications")));
    ASSERT_TRUE(waitFor([] {
        return NotificationServiceWatch::shared()->state() == NotificationServiceWatch::State::Absent;
    }));
    tray->AddIcon();
    ASSERT_TRUE(waitFor([&] { return layer->trayIcon()->geometry().width() > 0; }));
    // 10 seconds, so that the balloon stays up for the checks and the click below.
    tray->ShowBalloonTip(QStringLiteral("<b>Hits FM</b>"), QStringLiteral("Tivelo Tunivox"), 17, 10000);
    // The balloon deletes itself when it closes; QPointer then turns null instead of dangling.
    QPointer<QWidget> balloon;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QBalloonTip") && w->isVisible())
                balloon = w;
        return balloon != nullptr;
    }));
    QStringList shown;
    // Labels without text are passed over, and the word joiner is taken out as for the tooltip.
    for (QLabel* label : balloon->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            shown << label->text().remove(QChar(0x2060));
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>Hits FM</b>"))) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Tivelo Tunivox")));
    EXPECT_TRUE(waitFor([&] { return events.has("BalloonShow"); }));

    ASSERT_TRUE(balloon) << "the balloon went away";
    // Sent straight to the widget, with no pointer moved on the X server. A left press is what
    // Qt's balloon turns into its click signal.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), balloon->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(balloon, &press);
    EXPECT_TRUE(waitFor([&] { return events.has("BalloonClicked"); }));
}

#include "notify_icon_qt_test.moc"
