#include "app/TunivoxApp.h"

#include "app/FormAdapters.h"
#include "app/core/Catalogue.h"
#include "app/core/StationAddress.h"
#include "desktop/KeyPreview.h"
#include "desktop/MMKeys.h"
#include "desktop/MprisService.h"
#include "desktop/TrayWidgets.h"
#include "desktop/core/DesktopIdentity.h"
#include "desktop/core/KeyShortcuts.h"
#include "desktop/core/UpdatesLink.h"
#include "platform/HeapTrim.h"
#include "platform/Hosts.h"
#include "platform/PictureFetcher.h"
#include "platform/QuietingErrorBox.h"
#include "platform/message_box_qt.h"
#include "platform/notify_icon_qt.h"
#include "playback/core/CoverLoader.h"
#include "playback/core/NowPlaying.h"
#include "player/core/PlayerTrace.h"
#include "ui/Splash.h"
#include "ui/frmTunivox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <algorithm>

namespace tunivox {

namespace {
const QString kSection = QStringLiteral("Settings");
const QString kKey = QStringLiteral("Channel");
// Long enough for a start-up's or a tune's last frees (the photograph cut two seconds after
// the window settles, the last station's pipeline on the reaper thread) to be in.
constexpr std::chrono::seconds kHeapTrimQuiet{5};
} // namespace

void FormTrayHost::popupTrayMenu() {
    // Where the panel draws the exported menu, the program pops none of its own.
    if (!m_shell.menuDrawnByTray())
        tunivox::popupTrayMenu(m_form->mnuPopup, m_form->mnuShow);
}

// What the app owns of the other layers, in the order they are built; destroyed in
// reverse. The tray shell outlives the tray behaviour that calls it.
struct TunivoxApp::Wiring {
    std::unique_ptr<FormNowPlayingView> view;
    std::unique_ptr<NotifyIconQt> trayShell;
    std::unique_ptr<WidgetTrayWindow> trayWindow;
    std::unique_ptr<FormTrayHost> trayHost;
    std::unique_ptr<TrayBehaviour> tray;
    std::unique_ptr<TrayTooltipAdapter> trayTooltip;
    std::unique_ptr<QuietingErrorBox> errorBoxes;
    std::unique_ptr<PictureFetcher> pictures;
    std::unique_ptr<CoverLoader> covers;
    std::unique_ptr<NowPlaying> nowPlaying;
    std::unique_ptr<MMKeys> mediaKeys;
    std::unique_ptr<KeyShortcuts> shortcuts;
    std::unique_ptr<KeyPreview> keyPreview;
    std::unique_ptr<MprisService> mediaPlayerService;
    std::unique_ptr<HeapTrimmer> heapTrim;
    quint64 shownRebuilds = 0; // the display's rebuild count when the shown item last changed
    quint64 shownSerial = 0;   // numbers the items put on show
};

const QString& TunivoxApp::applicationName() {
    static const QString name = QStringLiteral("TiveloTunivox");
    return name;
}

TunivoxApp::TunivoxApp(SettingsStore& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_wiring(std::make_unique<Wiring>()) {}

TunivoxApp::~TunivoxApp() {
    m_prepared.reset();
    if (m_Form)
        delete m_Form.data();
}

void TunivoxApp::start() {
    m_splash = new Splash([this] { showMainWindow(); });
    m_splash->setAttribute(Qt::WA_DeleteOnClose);
    m_splash->whenPainted([this] { prepareMainWindow(); });
    m_splash->show();
    trace::event("splash-shown");
}

void TunivoxApp::prepareMainWindow() {
    if (m_Form || m_prepared)
        return;
    trace::event("prepare-begin");
    m_prepared = std::make_unique<frmTunivox>();
    // Its native window is made now, unmapped (nothing appears), and the hourglass pointer
    // the load shows over it is read from the cursor theme once: neither is left to the
    // hand-over.
    m_prepared->winId();
    m_prepared->setMousePointer(Hourglass);
    m_prepared->setMousePointer(DefaultPointer);
    trace::event("prepare-built");
    // The window opens maximised: its background is decoded now for the largest size it
    // can take, and each paint after the hand-over only cuts from it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        m_prepared->prepareBackground(screen->availableGeometry().size());
    trace::event("prepare-background");
    fillCatalogue(m_prepared->List1);
    trace::event("prepare-catalogue");
    // Rendering one pixel of the hidden window hands every control the size it was given
    // (Qt holds resize events back until a widget is shown or rendered): the advert panels
    // then lay their pages out, and ask for their images, as the pages arrive, and showing
    // the window lays out nothing again.
    QImage pixel(1, 1, QImage::Format_RGB32);
    m_prepared->render(&pixel, QPoint(), QRegion(0, 0, 1, 1));
    trace::event("prepare-laid-out");
    // The advert panels show their pages from the moment the window exists: asked for now,
    // they are read in and laid out while the splash shows, not in the window's first second.
    m_prepared->loadAdvertPages(siteBase());
    trace::event("prepare-advert-pages");
    // The relay's name is looked up and a connection to it opened while the splash shows;
    // nothing is asked of the relay until a station is pointed at.
    m_prepared->MPlayer->standBy(relayBase(), m_intent.limits().standByMs);
}

void TunivoxApp::showMainWindow() {
    if (m_Form)
        return;
    trace::event("main-begin");
    m_Form = m_prepared ? m_prepared.release() : new frmTunivox();
    trace::event("main-built");
    // The installed theme's icon where it has one (sharp at every size and scale), the
    // program's own otherwise; the tray icon takes the window's.
    m_Form->setWindowIcon(QIcon::fromTheme(desktop::kDesktopId, m_Form->windowIcon()));
    connect(m_Form, &frmTunivox::List1_DblClick, this, &TunivoxApp::List1_DblClick);
    wireTuneIntent();
    connect(m_Form->mnuExit, &QAction::triggered, this, &TunivoxApp::mnuExit_Click);
    connect(m_Form, &frmTunivox::unloading, this, [this] {
        Form_Unload();
        // The window and its controls end after the unload handler; the tray component
        // goes with them, then the event loop.
        finishUnload();
    });
    wireNowPlaying();
    trace::event("main-wired-now-playing");
    wireDesktop();
    trace::event("main-wired-desktop");
    wireHeapTrim();
    Form_Load();
    trace::event("main-loaded");
    m_wiring->heapTrim->settleSoon();
    emit mainWindowShown();
}

void TunivoxApp::finishUnload() {
    // The window and its controls end after the unload handler; the tray component goes
    // with them, then the event loop. A GetInfo still on the stack (this may run inside its
    // error box's event loop) works on the window's fields: it finishes first.
    QTimer::singleShot(0, this, [this] {
        const auto teardown = [this] {
            if (m_seams.trayTeardown)
                m_seams.trayTeardown();
            m_wiring->mediaPlayerService.reset(); // off the bus before the window goes
            if (m_Form)
                m_Form->deleteLater();
            emit finished();
        };
        if (m_wiring->nowPlaying)
            m_wiring->nowPlaying->whenIdle(teardown);
        else
            teardown();
    });
}

void TunivoxApp::Form_Load() {
    frmTunivox& form = *m_Form;
    form.setMousePointer(Hourglass);
    if (m_seams.trayStartup)
        m_seams.trayStartup();
    trace::event("load-tray");
    form.m_LastWindowState = form.WindowState();
    if (m_seams.mediaKeyHook)
        m_seams.mediaKeyHook(true);
    form.setSizeTwips(4800, form.heightTwips());
    form.setSizeTwips(4800, 10000);
    form.show();
    trace::event("load-shown");
    form.setWindowStateCode(StateMaximised);
    form.loadAdvertPages(siteBase());
    trace::event("load-advert-pages");
    loadCatalogue();
    trace::event("load-catalogue");
    restorePosition();
    form.setMousePointer(DefaultPointer);
}

void TunivoxApp::loadCatalogue() {
    // Filled while the splash showed, unless the window was loaded without it.
    if (m_Form->List1->count() != static_cast<int>(catalogue().size()))
        fillCatalogue(m_Form->List1);
}

void TunivoxApp::fillCatalogue(QListWidget* list) {
    list->clear();
    for (const CatalogueEntry& entry : catalogue()) {
        auto* item = new StationItem(entry.name);
        list->addItem(item);
        // Ask the list where it put the row, and attach the number to that row.
        const int position = list->row(item);
        list->item(position)->setData(Qt::UserRole, entry.stationNumber);
    }
}

void TunivoxApp::restorePosition() {
    const int16_t position = restoredPosition(m_settings.GetSetting(applicationName(), kSection, kKey));
    QListWidget* list = m_Form->List1;
    m_restoring = true;
    if (position >= 0 && position < list->count()) {
        list->setCurrentRow(position);
        list->scrollToItem(list->item(position));
    } else {
        // -1, or a position past the last row: no row selected.
        list->setCurrentRow(-1);
        list->clearSelection();
    }
    m_restoring = false;
    m_intent.restored();
}

// A press on a row (a double-click's first press) or a keyboard selection that rests gets
// the station ready, so that the tune that follows only sends the stream request.
void TunivoxApp::wireTuneIntent() {
    m_intentClock.start();
    m_intentCheck.setSingleShot(true);
    connect(&m_intentCheck, &QTimer::timeout, this,
            [this] { followIntent(m_intent.check(m_intentClock.elapsed())); });
    QListWidget* list = m_Form->List1;
    // A press moves the current row first (as a key would), then tells of the press, which
    // takes over from the keyboard's rest.
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_restoring)
            followIntent(m_intent.keyboardSelected(row, m_intentClock.elapsed()));
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_Form->MPlayer->standBy(relayBase(), m_intent.limits().standByMs);
    });
    connect(list, &QListWidget::itemPressed, this, [this, list](QListWidgetItem* item) {
        followIntent(m_intent.pressed(list->row(item), m_intentClock.elapsed()), true);
    });
    // Once stopped, the row that played is one to get ready again like any other.
    connect(m_Form->MPlayer, &MPlayer::PlayStateChange, this, [this](int state) {
        if (state == playStateCode(PlayState::Stopped))
            m_intent.stopped();
    });
}

// A press is most often a double-click's first: its stream is asked for at once, so that
// the relay's own time to answer a listener has passed by the second press.
void TunivoxApp::followIntent(TuneIntent::Decision decision, bool pressed) {
    m_Form->MPlayer->standBy(relayBase(), m_intent.limits().standByMs);
    const qint64 checkAt = m_intent.nextCheckAt();
    if (checkAt < 0)
        m_intentCheck.stop();
    else
        m_intentCheck.start(static_cast<int>(std::max<qint64>(0, checkAt - m_intentClock.elapsed())));
    QListWidget* list = m_Form->List1;
    switch (decision.action) {
    case TuneIntent::Action::Prepare:
        if (QListWidgetItem* item = list->item(decision.row)) {
            trace::event(QStringLiteral("intent-prepare %1").arg(decision.row));
            m_Form->MPlayer->prepare(streamAddress(relayBase(), item->data(Qt::UserRole).toInt()), pressed);
        }
        break;
    case TuneIntent::Action::Drop:
        m_Form->MPlayer->dropPreparation();
        break;
    case TuneIntent::Action::None:
        break;
    }
}

void TunivoxApp::List1_DblClick() {
    frmTunivox& form = *m_Form;
    form.setMousePointer(Hourglass);
    QListWidget* list = form.List1;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    const int position = selected.isEmpty() ? -1 : list->row(selected.first());
    followIntent(m_intent.tuned(position));
    if (position < 0) {
        // No row: the position is remembered as -1 and the player is given nothing.
        m_settings.SaveSetting(applicationName(), kSection, kKey, QStringLiteral("-1"));
        form.setMousePointer(DefaultPointer);
        return;
    }
    form.setLblFormatCaption(list->item(position)->text());
    // Remembered before the address is handed over, so it holds even if the stream fails.
    m_settings.SaveSetting(applicationName(), kSection, kKey, QString::number(position));
    const int32_t station = list->item(position)->data(Qt::UserRole).toInt();
    handOver(streamAddress(relayBase(), station));
    form.setMousePointer(DefaultPointer);
}

void TunivoxApp::tuneAddress(const QString& address) {
    if (!m_Form)
        return;
    m_Form->setMousePointer(Hourglass);
    m_Form->setLblFormatCaption(address);
    handOver(address);
    m_Form->setMousePointer(DefaultPointer);
}

void TunivoxApp::handOver(const QString& address) {
    frmTunivox& form = *m_Form;
    // A new tune shows its first error again and asks again for covers that gave nothing.
    if (m_wiring->errorBoxes)
        m_wiring->errorBoxes->newTune();
    if (m_wiring->covers)
        m_wiring->covers->newTune();
    form.MPlayer->setURL(address);
    form.MPlayer->setFocus();
    if (m_seams.trayNotice)
        m_seams.trayNotice(form.lblFormatCaption());
}

void TunivoxApp::Form_Unload() {
    if (m_seams.mediaKeyHook)
        m_seams.mediaKeyHook(false);
    if (m_wiring->keyPreview)
        m_wiring->keyPreview->detach();
}

void TunivoxApp::mnuExit_Click() {
    if (m_Form)
        m_Form->close();
}

void TunivoxApp::exitProgram() {
    if (m_Form) {
        mnuExit_Click();
        return;
    }
    if (m_splash)
        delete m_splash.data();
    m_prepared.reset();
    emit finished();
}

void TunivoxApp::wireNowPlaying() {
    frmTunivox* form = m_Form;
    Wiring& w = *m_wiring;
    w.view = std::make_unique<FormNowPlayingView>(form);
    // The tray behaviour exists before the now-playing display, which writes its tooltip.
    w.trayShell = std::make_unique<NotifyIconQt>(form->windowIcon());
    w.trayShell->setMenu(form->mnuPopup);
    w.trayWindow = std::make_unique<WidgetTrayWindow>(form);
    w.trayHost = std::make_unique<FormTrayHost>(form, *w.trayShell);
    w.tray = std::make_unique<TrayBehaviour>(*w.trayHost, *w.trayShell);
    w.trayTooltip = std::make_unique<TrayTooltipAdapter>(*w.tray);
    // One box per error and tune: a stream whose every item fails leaves the user a way out.
    w.errorBoxes = std::make_unique<QuietingErrorBox>(
        messageErrorBox(form), [view = w.view.get()](const QString& notice) { view->setStatusText(notice); });
    const ErrorBox box = w.errorBoxes->box();
    w.pictures = std::make_unique<PictureFetcher>();
    w.covers = std::make_unique<CoverLoader>(*w.pictures, box);
    // The view learns which address a picture came from when the picture arrives.
    PictureLoader loadCover = [view = w.view.get(), load = w.covers->asLoader()](const QString& address,
                                                                                 PictureDelivery done) {
        load(address, [view, address, done = std::move(done)](const QImage& picture) {
            view->coverLoading(address);
            done(picture);
        });
    };
    w.nowPlaying = std::make_unique<NowPlaying>(*w.view, *form->MPlayer, *w.trayTooltip, loadCover, box);

    NowPlaying* np = w.nowPlaying.get();
    tunivox::MPlayer* player = form->MPlayer;
    connect(player, &MPlayer::PlayStateChange, this, [np](int state) { np->MPlayer_PlayStateChange(state); });
    connect(player, &MPlayer::CurrentMediaItemAvailable, this,
            [np](const QString& name) { np->MPlayer_CurrentMediaItemAvailable(name); });
    connect(player, &MPlayer::StatusChange, this, [np] { np->MPlayer_StatusChange(); });
    connect(player, &MPlayer::NewStream, this, [np] { np->MPlayer_NewStream(); });
    connect(player, &MPlayer::Buffering, this, [np](bool start) { np->MPlayer_Buffering(start); });
    connect(player, &MPlayer::MediaChange, this,
            [np](const QString& item) { np->MPlayer_MediaChange(item); });
    connect(player, &MPlayer::CurrentItemChange, this,
            [np](const QString& item) { np->MPlayer_CurrentItemChange(item); });
    connect(player, &MPlayer::DeviceConnect, this,
            [np](const QString& device) { np->MPlayer_DeviceConnect(device); });
    connect(player, &MPlayer::DeviceStatusChange, this, [np](const QString& device, const QString& status) {
        np->MPlayer_DeviceStatusChange(device, status);
    });
    connect(form, &frmTunivox::Picture1_DblClick, this, [np] { np->Picture1_DblClick(); });
    connect(form, &frmTunivox::Picture1_MouseMove, this, [np] { np->Picture1_MouseMove(); });
}

void TunivoxApp::wireHeapTrim() {
    // Start-up and every tune free much more than they keep, and the allocator holds on to
    // the freed pages: they go back to the system once the program has been quiet a while.
    m_wiring->heapTrim = std::make_unique<HeapTrimmer>(kHeapTrimQuiet, [] {
        QElapsedTimer took;
        took.start();
        const bool gaveBack = trimFreedHeap();
        trace::event(
            QStringLiteral("heap-trimmed %1 in %2 us").arg(gaveBack).arg(took.nsecsElapsed() / 1000));
    });
    HeapTrimmer* trim = m_wiring->heapTrim.get();
    // After a start, and after a stop or an end: a stream that failed (a huge comment, a
    // metadata interval of one byte) frees all it took without ever playing again.
    connect(m_Form->MPlayer, &MPlayer::PlayStateChange, trim, [trim](int code) {
        const auto state = static_cast<PlayState>(code);
        if (state == PlayState::Playing || state == PlayState::Stopped || state == PlayState::MediaEnded)
            trim->settleSoon();
    });
}

void TunivoxApp::wireDesktop() {
    frmTunivox* form = m_Form;
    Wiring& w = *m_wiring;
    // Seams a caller filled in before the window was created (tests) are kept.
    if (!m_seams.trayStartup)
        m_seams.trayStartup = [&w] {
            // What the tray's Refresh runs to let pending events in (see clsTray::Refresh).
            w.tray->setUpTray(*w.trayWindow, [] { QCoreApplication::processEvents(); });
        };
    if (!m_seams.trayNotice)
        m_seams.trayNotice = [&w](const QString&) { w.tray->announceTuning(); };
    if (!m_seams.trayTeardown)
        m_seams.trayTeardown = [&w] { w.tray->releaseTray(); };
    connect(form->mnuShow, &QAction::triggered, this, [&w] { w.tray->mnuShow_Click(); });

    w.mediaKeys = std::make_unique<MMKeys>(*form->MPlayer);
    if (!m_seams.mediaKeyHook)
        m_seams.mediaKeyHook = [&w, form](bool install) {
            w.mediaKeys->SetMediaKeyHook(form, install ? int16_t(-1) : int16_t(0));
        };

    // Q unloads the window: closing it runs the unload road, after the key handler returns.
    w.shortcuts = std::make_unique<KeyShortcuts>(
        *form->MPlayer, [form] { QMetaObject::invokeMethod(form, &QWidget::close, Qt::QueuedConnection); },
        [this] { List1_DblClick(); });
    w.keyPreview = std::make_unique<KeyPreview>(*w.shortcuts, form, form->List1);

    connect(form, &frmTunivox::Updates_Click, this, [] { OpenUpdatesPage(); });
    wireMediaPlayerService();
}

void TunivoxApp::wireMediaPlayerService() {
    frmTunivox* form = m_Form;
    Wiring& w = *m_wiring;
    tunivox::MPlayer* player = form->MPlayer;
    MprisCommands commands;
    commands.letterKey = [&w](char letter) { w.keyPreview->pressLetter(letter); };
    commands.raise = [&w] { w.tray->mnuShow_Click(); };
    commands.quit = [this] { exitProgram(); };
    commands.tune = [this](const QString& address) { tuneAddress(address); };
    commands.setVolume = [player](int volume) { player->setVolume(volume); };
    // The item on show is the one the display was last rebuilt for, unless the display is
    // blank or shows an advert.
    commands.snapshot = [&w, form, player] {
        PlayerSnapshot snapshot;
        snapshot.playState = player->playState();
        snapshot.volume = player->volume();
        snapshot.canGoNext = player->hasNext();
        snapshot.canGoPrevious = player->hasPrevious();
        const NowPlaying& np = *w.nowPlaying;
        if (np.rebuilds() > 0 && !form->lblinfoCaption().isEmpty() && !np.showsAdvert()) {
            if (np.rebuilds() != w.shownRebuilds) {
                w.shownRebuilds = np.rebuilds();
                ++w.shownSerial;
            }
            snapshot.item = {w.shownSerial, np.title(),    np.artist(),
                             np.album(),    player->URL(), w.view->shownCoverAddress()};
        }
        return snapshot;
    };
    w.mediaPlayerService = std::make_unique<MprisService>(QDBusConnection::sessionBus(), std::move(commands));

    // After the display's own handlers, so that the properties read what they left.
    MprisService* service = w.mediaPlayerService.get();
    const auto refresh = [service] { service->refresh(); };
    connect(player, &MPlayer::PlayStateChange, service, refresh);
    connect(player, &MPlayer::CurrentMediaItemAvailable, service, refresh);
    connect(player, &MPlayer::CurrentItemChange, service, refresh);
    connect(player, &MPlayer::MediaChange, service, refresh);
    connect(player, &MPlayer::volumeChanged, service, refresh);
    connect(form, &frmTunivox::Picture1_DblClick, service, refresh);
}

} // namespace tunivox
