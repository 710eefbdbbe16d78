// The notification-area layer against a real tray: a private X server with an XEmbed tray
// (trayer) and a private session bus, clicked with xdotool. The tray component drives the
// layer, so the codes come back as the component's events.
#include "clsTray.h"
#include "notify_icon_qt.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/prctl.h>

using namespace tunivox;

namespace {

// Started once for the whole program, ended after the last test.
struct Desktop : ::testing::Environment {
    QProcess xvfb, trayer, bus;
    QTemporaryDir runtime;
    std::unique_ptr<QApplication> app;
    QString skipReason;

    void SetUp() override {
        for (const char* tool : {"Xvfb", "trayer", "xdotool", "dbus-daemon"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                skipReason += QString::fromLatin1(tool) + u' ';
        if (!skipReason.isEmpty())
            return;
        // If this program dies, its X server, tray and bus go with it.
        for (QProcess* p : {&xvfb, &trayer, &bus})
            p->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        xvfb.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
        const QByteArray display = firstLine(xvfb);
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
        const QByteArray address = firstLine(bus);
        if (display.isEmpty() || address.isEmpty()) {
            skipReason = QStringLiteral("the private X server or bus did not start");
            return;
        }
        qputenv("DISPLAY", ":" + display);
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        qunsetenv("XDG_CURRENT_DESKTOP"); // the plain XEmbed tray, not a desktop's own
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
        static int argc = 1;
        static char name[] = "notify_icon_qt_test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        app.reset(); // before its X server goes
        for (QProcess* p : {&trayer, &bus, &xvfb}) {
            p->terminate();
            if (!p->waitForFinished(3000))
                p->kill();
            p->waitForFinished(3000);
        }
    }
    static QByteArray firstLine(QProcess& process) {
        QDeadlineTimer deadline(10000);
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(100);
        return process.readLine().trimmed();
    }
};

Desktop* const theDesktop = static_cast<Desktop*>(::testing::AddGlobalTestEnvironment(new Desktop));
Desktop& desktop() {
    return *theDesktop;
}

template <typename Done> bool waitFor(Done done, int ms = 10000) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

struct FakeWindow : TrayWindow {
    uint32_t windowHandle() const override { return 1; }
    uint32_t iconHandle() const override { return 2; }
    void setScaleModePixels() override {}
};

struct Events : clsTrayEvents {
    std::vector<std::string> raised;
    void DoubleClick(int16_t& b) override { raised.push_back("DoubleClick" + std::to_string(b)); }
    void MouseDown(int16_t& b) override { raised.push_back("MouseDown" + std::to_string(b)); }
    void MouseUp(int16_t& b) override { raised.push_back("MouseUp" + std::to_string(b)); }
    void BalloonTimeout() override { raised.push_back("BalloonTimeout"); }
    void BalloonClicked() override { raised.push_back("BalloonClicked"); }
    void BalloonShow() override { raised.push_back("BalloonShow"); }
    void BalloonHide() override { raised.push_back("BalloonHide"); }
    bool has(const std::string& e) const {
        return std::find(raised.begin(), raised.end(), e) != raised.end();
    }
};

// A desktop notification service on the private bus, recording what it is asked.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};
    QString appIcon, summary, body;
    QStringList actions;
    QVariantMap hints;
    int timeout = -2;
    int notifies = 0;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString&, uint, const QString& icon, const QString& s, const QString& b,
                const QStringList& a, const QVariantMap& h, int t) {
        appIcon = icon, summary = s, body = b, actions = a, hints = h, timeout = t;
        ++notifies;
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
        tray.reset();
        layer.reset();
    }
    FakeWindow window;
    Events events;
    std::unique_ptr<NotifyIconQt> layer;
    std::unique_ptr<clsTray> tray;
};

} // namespace

TEST_F(NotifyIconQtTest, TheIconShowsItsTooltipAsPlainTextAndReportsClicks) {
    const QString tip = QStringLiteral("<b>Tivelo</b> & Tunivox\r\nDouble Click a format");
    tray->setTooltip(tip);
    tray->AddIcon();
    QSystemTrayIcon* icon = layer->trayIcon();
    EXPECT_TRUE(icon->isVisible());
    EXPECT_FALSE(Qt::mightBeRichText(icon->toolTip()));
    EXPECT_EQ(icon->toolTip().remove(QChar(0x2060)), tip);
    ASSERT_TRUE(waitFor([&] { return icon->geometry().width() > 0; })) << "the icon was not embedded";

    const QPoint centre = icon->geometry().center();
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(centre.x()),
                         QString::number(centre.y())}));
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_TRUE(waitFor([&] { return events.raised.size() >= 2; }));
    EXPECT_EQ(events.raised, (std::vector<std::string>{"MouseDown0", "MouseUp0"}));

    events.raised.clear();
    xdotool({QStringLiteral("click"), QStringLiteral("3")});
    EXPECT_TRUE(waitFor([&] { return !events.raised.empty(); }));
    EXPECT_EQ(events.raised, (std::vector<std::string>{"MouseDown1"}));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr); // no menu of Qt's own

    events.raised.clear();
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
    ServiceOnTheBus()
        : m_connection(QDBusConnection::connectToBus(QString::fromUtf8(qgetenv("DBUS_SESSION_BUS_ADDRESS")),
                                                     QStringLiteral("fake"))) {
        EXPECT_TRUE(
            m_connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        EXPECT_TRUE(m_connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    ~ServiceOnTheBus() { leave(); }
    void leave() {
        if (!m_connection.isConnected())
            return;
        m_connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
        m_connection = QDBusConnection(QString());
    }

private:
    QDBusConnection m_connection;
};

bool qtBalloonShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QBalloonTip") && w->isVisible())
            return true;
    return false;
}

// The service comes after the icon, and goes again: balloons follow it, as the bus tells.
TEST_F(NotifyIconQtTest, BalloonsGoToTheNotificationServiceWhileItRuns) {
    using State = NotificationServiceWatch::State;
    ASSERT_TRUE(waitFor([] { return NotificationServiceWatch::shared()->state() == State::Absent; }));
    auto bus = std::make_unique<ServiceOnTheBus>();
    FakeNotifications& service = bus->service;
    ASSERT_TRUE(waitFor([] { return NotificationServiceWatch::shared()->state() == State::Running; }));

    tray->AddIcon();
    tray->ShowBalloonTip(QStringLiteral("Connecting to <Hits> FM"), QStringLiteral("Tivelo Tunivox"), 17,
                         1000);
    ASSERT_TRUE(waitFor([&] { return events.has("BalloonShow"); }));
    EXPECT_EQ(service.notifies, 1);
    EXPECT_EQ(service.summary, QStringLiteral("Tivelo Tunivox"));
    EXPECT_EQ(service.body, QStringLiteral("Connecting to &lt;Hits&gt; FM")); // the service reads markup
    EXPECT_EQ(service.appIcon, QStringLiteral("dialog-information"));
    EXPECT_EQ(service.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    EXPECT_EQ(service.timeout, 1000);
    EXPECT_TRUE(service.actions.contains(QStringLiteral("default")));
    EXPECT_FALSE(qtBalloonShown()) << "Qt's balloon as well";

    emit service.ActionInvoked(7, QStringLiteral("default"));
    EXPECT_TRUE(waitFor([&] { return events.has("BalloonClicked"); }));
    emit service.NotificationClosed(7, 1);
    EXPECT_TRUE(waitFor([&] { return events.has("BalloonTimeout"); }));

    // Without the no-sound flag the hint is absent.
    tray->ShowBalloonTip(QStringLiteral("again"), QStringLiteral("Tivelo Tunivox"), 1, 1000);
    EXPECT_TRUE(waitFor([&] { return service.notifies == 2; }));
    EXPECT_FALSE(service.hints.contains(QStringLiteral("suppress-sound")));

    // The service goes: the next balloon is Qt's own.
    bus->leave();
    ASSERT_TRUE(waitFor([] { return NotificationServiceWatch::shared()->state() == State::Absent; }));
    tray->ShowBalloonTip(QStringLiteral("gone"), QStringLiteral("Tivelo Tunivox"), 1, 1000);
    EXPECT_TRUE(waitFor(qtBalloonShown));
    EXPECT_EQ(service.notifies, 2);
}

// A balloon asked for before the bus has said whether the service runs waits for the answer
// and then goes where it says; the GUI thread never waits for the bus meanwhile.
TEST_F(NotifyIconQtTest, ABalloonAskedForBeforeTheAnswerIsShownOnceItComes) {
    ServiceOnTheBus bus;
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
    EXPECT_EQ(watch.state(), NotificationServiceWatch::State::Unknown); // the answer needs the event loop
    EXPECT_EQ(bus.service.notifies, 0);

    ASSERT_TRUE(waitFor([&] { return earlyEvents.has("BalloonShow"); }));
    EXPECT_EQ(bus.service.notifies, 1);
    EXPECT_EQ(bus.service.body, QStringLiteral("Welcome"));
    earlyTray.RemoveIcon();
}

TEST_F(NotifyIconQtTest, WithoutTheServiceQtsOwnBalloonShowsThePlainText) {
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
    tray->ShowBalloonTip(QStringLiteral("<b>Hits FM</b>"), QStringLiteral("Tivelo Tunivox"), 17, 10000);
    QPointer<QWidget> balloon;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("QBalloonTip") && w->isVisible())
                balloon = w;
        return balloon != nullptr;
    }));
    QStringList shown;
    for (QLabel* label : balloon->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            shown << label->text().remove(QChar(0x2060));
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>Hits FM</b>"))) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Tivelo Tunivox")));
    EXPECT_TRUE(waitFor([&] { return events.has("BalloonShow"); }));

    ASSERT_TRUE(balloon) << "the balloon went away";
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), balloon->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(balloon, &press);
    EXPECT_TRUE(waitFor([&] { return events.has("BalloonClicked"); }));
}

#include "notify_icon_qt_test.moc"
