// The main window's tray behaviour.
#include "desktop/core/TrayBehaviour.h"

namespace tunivox {

const QString& TrayBehaviour::productName() {
    static const QString name = QStringLiteral("Tivelo Tunivox");
    return name;
}

const QString& TrayBehaviour::greetingTooltip() {
    static const QString text =
        QStringLiteral("Tivelo Tunivox\r\nDouble Click a format\r\nto start the Player.");
    return text;
}

TrayBehaviour::TrayBehaviour(TrayHost& host, NotifyIcon& shell) : m_host(host), m_shell(shell) {}

// The order matters: Initialize writes the window and icon handles into the record that AddIcon
// sends, and the balloon comes last because ShowBalloonTip returns at once while no icon is added.
void TrayBehaviour::setUpTray(TrayWindow& window, std::function<void()> processPendingEvents) {
    m_Tray = std::make_unique<clsTray>(m_shell);
    m_Tray->setEvents(this);
    if (processPendingEvents)
        m_Tray->setProcessPendingEvents(std::move(processPendingEvents));
    m_Tray->Initialize(window);
    // Any value but 0 makes setTooltip and setIcon call Refresh themselves.
    m_Tray->setAutoRefresh(-1);
    m_Tray->setTooltip(greetingTooltip()); // its refresh does nothing yet: no icon shown
    m_Tray->AddIcon();
    m_Tray->Refresh();
    showBalloonOfTooltip();
}

void TrayBehaviour::announceTuning() {
    // There is no component before setUpTray or after releaseTray, and then the notice is dropped.
    if (!m_Tray)
        return;
    m_Tray->setTooltip(QStringLiteral("Connecting to ") + m_host.lblFormatCaption());
    m_Tray->Refresh();
    showBalloonOfTooltip();
}

void TrayBehaviour::showBalloonOfTooltip() {
    // The tooltip read-back carries the field's trailing NULs; the balloon ends at the first.
    m_Tray->ShowBalloonTip(m_Tray->Tooltip(), productName(), BalloonFlags, BalloonTimeout);
}

void TrayBehaviour::Tray_DoubleClick(int16_t& Button) {
    // 0 is the left button; a right double click also arrives here, as 1, and does nothing.
    if (Button == 0)
        mnuShow_Click();
}

void TrayBehaviour::Tray_MouseDown(int16_t& Button) {
    if (Button == 1)
        m_host.popupTrayMenu();
}

void TrayBehaviour::mnuShow_Click() {
    // The remembered state is handed over before the window is shown.
    m_host.setWindowState(m_host.lastWindowState());
    m_host.showWindow();
}

} // namespace tunivox
