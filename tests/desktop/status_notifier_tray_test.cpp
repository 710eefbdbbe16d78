// The notification-area layer on a StatusNotifierItem tray, driven over the bus as a panel
// drives it: a private X server and session bus with a stand-in watcher that says a host is
// registered, so Qt makes the icon a StatusNotifierItem. The panel's calls (GetLayout and
// Event on the exported menu, Activate, ContextMenu) are made here, and the item's
// properties read back. A program of its own: Qt picks the kind of tray once per process.
#include "FakeTrayWindow.h"
#include "PrivateDesktop.h"
#include "desktop/core/clsTray.h"
#include "platform/notify_icon_qt.h"

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMenu>
#include <QMutex>
#include <QPixmap>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace tunivox;

namespace {

const QString WatcherName = QStringLiteral("org.kde.StatusNotifierWatcher");

// The panel's side of the watcher: records the items registered with it. It lives on a thread
// of its own, because Qt asks it whether a host is there with a blocking call from the GUI
// thread.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }
public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        QMutexLocker lock(&m_mutex);
        m_items << service;
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

struct Desktop : ::testing::Environment {
    test::PrivateDesktop session;
    QThread watcherThread;
    FakeWatcher* watcher = nullptr;
    std::unique_ptr<QApplication> app;
    QString skipReason;

    void SetUp() override {
        skipReason = test::PrivateDesktop::missing({"Xvfb", "dbus-daemon"});
        if (!skipReason.isEmpty())
            return;
        if (!session.start()) {
            skipReason = QStringLiteral("the private X server or bus did not start");
            return;
        }
        static int argc = 1;
        static char name[] = "status_notifier_tray_test";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);

        // The watcher is on the bus before the first tray icon is made.
        watcher = new FakeWatcher;
        watcher->moveToThread(&watcherThread);
        watcherThread.start();
        QDBusConnection connection =
            QDBusConnection::connectToBus(session.busAddress(), QStringLiteral("watcher"));
        connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
        if (!connection.registerService(WatcherName))
            skipReason = QStringLiteral("the stand-in watcher could not take its name");
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
        watcherThread.quit();
        watcherThread.wait();
        delete watcher;
        app.reset();
        session.stop();
    }
};

Desktop* const theDesktop = static_cast<Desktop*>(::testing::AddGlobalTestEnvironment(new Desktop));

using test::waitFor;

// A call to the item as a panel makes it, answered while the event loop runs (the item's
// objects live on this thread).
QDBusMessage callItem(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message);
    waitFor([&] { return pending.isFinished(); });
    return pending.reply();
}

QVariant itemProperty(const QString& service, const QString& name) {
    const QDBusMessage reply = callItem(
        service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), name});
    return reply.arguments().isEmpty()
               ? QVariant()
               : qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

// The tooltip's title: the second field of the item's (s a(iiay) s s) ToolTip.
QString toolTipTitle(const QString& service) {
    const QDBusArgument tip = qvariant_cast<QDBusArgument>(itemProperty(service, QStringLiteral("ToolTip")));
    QString iconName, title, text;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    while (!tip.atEnd()) {
        int w = 0, h = 0;
        QByteArray pixels;
        tip.beginStructure();
        tip >> w >> h >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> text;
    tip.endStructure();
    return title;
}

// One entry of the exported menu: com.canonical.dbusmenu's (i a{sv} av) layout.
struct MenuEntry {
    int id = 0;
    QVariantMap properties;
    std::vector<MenuEntry> children;
};

MenuEntry readEntry(const QDBusArgument& argument) {
    MenuEntry entry;
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        entry.children.push_back(readEntry(qvariant_cast<QDBusArgument>(child.variant())));
    }
    argument.endArray();
    argument.endStructure();
    return entry;
}

class StatusNotifierTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!theDesktop->skipReason.isEmpty())
            GTEST_SKIP() << "missing: " << theDesktop->skipReason.toStdString();
        ASSERT_TRUE(NotifyIconQt::onStatusNotifierTray()) << "the watcher's host was not seen";
        mnuShow = mnuPopup.addAction(QStringLiteral("&Show"));
        mnuPopup.addSeparator();
        mnuExit = mnuPopup.addAction(QStringLiteral("&Exit"));
        mnuPopup.setDefaultAction(mnuShow);
        QPixmap pixmap(22, 22);
        pixmap.fill(Qt::darkRed);
        layer = std::make_unique<NotifyIconQt>(QIcon(pixmap));
        layer->setMenu(&mnuPopup);
        tray = std::make_unique<clsTray>(*layer);
        tray->setEvents(&events);
        tray->Initialize(window);
        tray->setTooltip(QStringLiteral("Tivelo Tunivox\r\nDouble Click a format"));
        const int before = int(theDesktop->watcher->items().size());
        tray->AddIcon();
        ASSERT_TRUE(waitFor([&] { return theDesktop->watcher->items().size() > before; }))
            << "the item did not register with the watcher";
        service = theDesktop->watcher->items().constLast();
    }
    void TearDown() override {
        tray.reset();
        layer.reset();
    }
    QMenu mnuPopup{QStringLiteral("Popup")};
    QAction* mnuShow = nullptr;
    QAction* mnuExit = nullptr;
    test::FakeTrayWindow window{1, 2};
    test::RecordedTrayEvents events;
    std::unique_ptr<NotifyIconQt> layer;
    std::unique_ptr<clsTray> tray;
    QString service;
};

} // namespace

TEST_F(StatusNotifierTrayTest, TheMenuIsExportedAndEachItemDoesWhatItsActionDoes) {
    EXPECT_TRUE(layer->menuDrawnByTray());
    const QString menuPath =
        qvariant_cast<QDBusObjectPath>(itemProperty(service, QStringLiteral("Menu"))).path();
    ASSERT_NE(menuPath, QStringLiteral("/NO_DBUSMENU"));
    ASSERT_FALSE(menuPath.isEmpty());

    const QString dbusmenu = QStringLiteral("com.canonical.dbusmenu");
    const QDBusMessage layout =
        callItem(service, menuPath, dbusmenu, QStringLiteral("GetLayout"), {0, -1, QStringList()});
    ASSERT_EQ(layout.arguments().size(), 2) << layout.errorMessage().toStdString();
    const MenuEntry root = readEntry(qvariant_cast<QDBusArgument>(layout.arguments().at(1)));
    ASSERT_EQ(root.children.size(), 3u);
    // Mnemonics go over as dbusmenu's underscores; the separator between the two items.
    EXPECT_EQ(root.children[0].properties.value(QStringLiteral("label")).toString(), QStringLiteral("_Show"));
    EXPECT_EQ(root.children[1].properties.value(QStringLiteral("type")).toString(),
              QStringLiteral("separator"));
    EXPECT_EQ(root.children[2].properties.value(QStringLiteral("label")).toString(), QStringLiteral("_Exit"));

    // A panel's click, as KDE's and GNOME's send it: opened, clicked, closed.
    int shown = 0, exited = 0;
    QObject::connect(mnuShow, &QAction::triggered, [&] { ++shown; });
    QObject::connect(mnuExit, &QAction::triggered, [&] { ++exited; });
    const auto event = [&](int id, const QString& name) {
        callItem(service, menuPath, dbusmenu, QStringLiteral("Event"),
                 {id, name, QVariant::fromValue(QDBusVariant(QString())), 0u});
    };
    callItem(service, menuPath, dbusmenu, QStringLiteral("AboutToShow"), {0});
    event(0, QStringLiteral("opened"));
    event(root.children[0].id, QStringLiteral("clicked"));
    event(0, QStringLiteral("closed"));
    EXPECT_TRUE(waitFor([&] { return shown == 1; }));
    EXPECT_EQ(exited, 0);
    event(root.children[2].id, QStringLiteral("clicked"));
    EXPECT_TRUE(waitFor([&] { return exited == 1; }));
    EXPECT_EQ(shown, 1);
}

TEST_F(StatusNotifierTrayTest, AnActivationIsTheDoubleClickAndTheRightButtonStillReachesTheProgram) {
    const QString item = QStringLiteral("org.kde.StatusNotifierItem");
    callItem(service, QStringLiteral("/StatusNotifierItem"), item, QStringLiteral("Activate"), {10, 10});
    ASSERT_TRUE(waitFor([&] { return events.raised.size() >= 3; }));
    EXPECT_EQ(events.raised, (std::vector<std::string>{"MouseDown0", "MouseUp0", "DoubleClick0"}));

    events.raised.clear();
    callItem(service, QStringLiteral("/StatusNotifierItem"), item, QStringLiteral("ContextMenu"), {10, 10});
    ASSERT_TRUE(waitFor([&] { return !events.raised.empty(); }));
    EXPECT_EQ(events.raised, (std::vector<std::string>{"MouseDown1"}));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the program drew a menu of its own";
}

TEST_F(StatusNotifierTrayTest, WithoutANotificationServiceNoBalloonIsTriedAndTheTooltipStillFollows) {
    ASSERT_TRUE(waitFor([] {
        return NotificationServiceWatch::shared()->state() == NotificationServiceWatch::State::Absent;
    }));
    EXPECT_EQ(toolTipTitle(service), QStringLiteral("Tivelo Tunivox\r\nDouble Click a format"));
    tray->ShowBalloonTip(QStringLiteral("Connecting to Hits FM"), QStringLiteral("Tivelo Tunivox"), 17, 1000);
    tray->setTooltip(QStringLiteral("Connecting to Hits FM"));
    tray->Refresh();
    // Qt's own balloon on such an icon would go to the missing service, and would show as
    // the item asking for attention with the balloon as its tooltip.
    EXPECT_TRUE(waitFor([&] { return toolTipTitle(service) == QStringLiteral("Connecting to Hits FM"); }));
    EXPECT_EQ(itemProperty(service, QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    EXPECT_EQ(std::count(events.raised.begin(), events.raised.end(), "BalloonShow"), 0);
}

#include "status_notifier_tray_test.moc"
