#include "TunivoxApp.h"

#include "Catalogue.h"
#include "Hosts.h"
#include "Splash.h"
#include "StationAddress.h"
#include "frmTunivox.h"

#include <QApplication>
#include <QTimer>

namespace tunivox {

namespace {
const QString kSection = QStringLiteral("Settings");
const QString kKey = QStringLiteral("Channel");
} // namespace

// What the app owns of the other layers once they are wired.
struct TunivoxApp::Wiring {};

const QString& TunivoxApp::applicationName() {
    static const QString name = QStringLiteral("TiveloTunivox");
    return name;
}

TunivoxApp::TunivoxApp(SettingsStore& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_wiring(std::make_unique<Wiring>()) {}

TunivoxApp::~TunivoxApp() {
    if (m_Form)
        delete m_Form.data();
}

void TunivoxApp::start() {
    m_splash = new Splash([this] { showMainWindow(); });
    m_splash->setAttribute(Qt::WA_DeleteOnClose);
    m_splash->show();
}

void TunivoxApp::showMainWindow() {
    if (m_Form)
        return;
    m_Form = new frmTunivox();
    connect(m_Form, &frmTunivox::List1_DblClick, this, &TunivoxApp::List1_DblClick);
    connect(m_Form->mnuExit, &QAction::triggered, this, &TunivoxApp::mnuExit_Click);
    connect(m_Form, &frmTunivox::unloading, this, [this] {
        Form_Unload();
        // The window and its controls end after the unload handler; the tray component
        // goes with them, then the event loop.
        QTimer::singleShot(0, this, [this] {
            if (m_seams.trayTeardown)
                m_seams.trayTeardown();
            if (m_Form)
                m_Form->deleteLater();
            emit finished();
        });
    });
    wireNowPlaying();
    wireDesktop();
    Form_Load();
    emit mainWindowShown();
}

void TunivoxApp::Form_Load() {
    frmTunivox& form = *m_Form;
    form.setMousePointer(11);
    if (m_seams.trayStartup)
        m_seams.trayStartup();
    form.m_LastWindowState = form.WindowState();
    if (m_seams.mediaKeyHook)
        m_seams.mediaKeyHook(true);
    form.setSizeTwips(4800, form.heightTwips());
    form.setSizeTwips(4800, 10000);
    form.show();
    form.setWindowStateCode(StateMaximised);
    form.loadAdvertPages(siteBase());
    loadCatalogue();
    restorePosition();
    form.setMousePointer(0);
}

void TunivoxApp::loadCatalogue() {
    QListWidget* list = m_Form->List1;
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
    if (position >= 0 && position < list->count()) {
        list->setCurrentRow(position);
        list->scrollToItem(list->item(position));
    } else {
        // -1, or a position past the last row: no row selected.
        list->setCurrentRow(-1);
        list->clearSelection();
    }
}

void TunivoxApp::List1_DblClick() {
    frmTunivox& form = *m_Form;
    form.setMousePointer(11);
    QListWidget* list = form.List1;
    const QList<QListWidgetItem*> selected = list->selectedItems();
    const int position = selected.isEmpty() ? -1 : list->row(selected.first());
    if (position < 0) {
        // No row: the position is remembered as -1 and the player is given nothing.
        m_settings.SaveSetting(applicationName(), kSection, kKey, QStringLiteral("-1"));
        form.setMousePointer(0);
        return;
    }
    form.setLblFormatCaption(list->item(position)->text());
    // Remembered before the address is handed over, so it holds even if the stream fails.
    m_settings.SaveSetting(applicationName(), kSection, kKey, QString::number(position));
    const int32_t station = list->item(position)->data(Qt::UserRole).toInt();
    form.MPlayer->setURL(streamAddress(relayBase(), station));
    form.MPlayer->setFocus();
    if (m_seams.trayNotice)
        m_seams.trayNotice(form.lblFormatCaption());
    form.setMousePointer(0);
}

void TunivoxApp::Form_Unload() {
    if (m_seams.mediaKeyHook)
        m_seams.mediaKeyHook(false);
}

void TunivoxApp::mnuExit_Click() {
    if (m_Form)
        m_Form->close();
}

void TunivoxApp::wireNowPlaying() {}
void TunivoxApp::wireDesktop() {}

} // namespace tunivox
