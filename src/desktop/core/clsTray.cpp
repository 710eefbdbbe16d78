// The tray component's record keeping, shell calls and notification decoding.
#include "desktop/core/clsTray.h"

#include <QCoreApplication>

namespace tunivox {

using namespace notify;

namespace {
constexpr uint32_t IconFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP; // 7
constexpr uint32_t CallbackMessage = 0x0200;                     // mouse move
constexpr uint32_t InitialTimeout = 1000;
} // namespace

DecodedNotification decodeNotification(int32_t code) {
    switch (code) {
    case WM_LBUTTONDOWN:
        return {TrayEvent::MouseDown, 0};
    case WM_LBUTTONUP:
        return {TrayEvent::MouseUp, 0};
    case WM_LBUTTONDBLCLK:
        return {TrayEvent::DoubleClick, 0};
    case WM_RBUTTONDOWN:
        return {TrayEvent::MouseDown, 1};
    case WM_RBUTTONDBLCLK:
        return {TrayEvent::DoubleClick, 1};
    case NIN_BALLOONSHOW:
        return {TrayEvent::BalloonShow, 0};
    case NIN_BALLOONHIDE:
        return {TrayEvent::BalloonHide, 0};
    case NIN_BALLOONTIMEOUT:
        return {TrayEvent::BalloonTimeout, 0};
    case NIN_BALLOONUSERCLICK:
        return {TrayEvent::BalloonClicked, 0};
    default: // WM_RBUTTONUP included: the right button has no MouseUp
        return {};
    }
}

clsTray::clsTray(NotifyIcon& shell) : m_shell(shell) {
    m_shell.setNotificationSink([this](int32_t code) { OnNotification(code); });
}

clsTray::~clsTray() {
    if (m_IconAdded == -1)
        RemoveIcon();
    m_shell.setNotificationSink({});
}

void clsTray::setProcessPendingEvents(std::function<void()> processPendingEvents) {
    m_processPendingEvents = std::move(processPendingEvents);
}

void clsTray::Initialize(TrayWindow& window) {
    m_Form = &window;
    setField(OffHWnd, window.windowHandle());
    setField(OffUID, window.iconHandle());
    setField(OffUCallbackMessage, CallbackMessage);
    setField(OffHIcon, window.iconHandle());
    setField(OffUTimeout, InitialTimeout);
    setField(OffCbSize, uint32_t(RecordSize));
    window.setScaleModePixels();
}

void clsTray::call(uint32_t message) {
    // The shell's answer is not looked at: the component's state follows its own calls.
    (void)m_shell.Shell_NotifyIconW(message, m_NotifyData);
}

void clsTray::AddIcon() {
    if (m_IconAdded != 0)
        return;
    setField(OffUFlags, IconFlags);
    call(NIM_ADD);
    // The version call carries the record unchanged, so the shared time-out/version field
    // holds a time-out (1000 or the last balloon's), never a version number.
    call(NIM_SETVERSION);
    m_IconAdded = -1;
}

void clsTray::Refresh() {
    if (m_IconAdded == 0)
        return;
    setField(OffUFlags, IconFlags);
    call(NIM_MODIFY);
    // The refresh lets pending events run so the icon's change is shown before the focus
    // moves to it, as the component always has; a player event among them waits its turn in
    // MPlayer's queue while a player handler (GetInfo) is under way.
    if (m_processPendingEvents)
        m_processPendingEvents();
    else if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    call(NIM_SETFOCUS);
}

void clsTray::RemoveIcon() {
    if (m_IconAdded != -1)
        return;
    call(NIM_DELETE);
    m_IconAdded = 0;
}

void clsTray::ShowBalloonTip(const QString& message, const QString& title, int32_t flags, int32_t timeout) {
    if (m_IconAdded == 0)
        return;
    CopyTextToField(message, m_NotifyData.data() + OffSzInfo, SizeSzInfo);
    CopyTextToField(title, m_NotifyData.data() + OffSzInfoTitle, SizeSzInfoTitle);
    setField(OffUTimeout, uint32_t(timeout));
    setField(OffUFlags, NIF_INFO); // icon and tooltip are not re-sent with a balloon
    setField(OffDwInfoFlags, uint32_t(flags));
    call(NIM_MODIFY);
}

QString clsTray::Tooltip() const {
    QString text;
    text.reserve(SizeSzTip / 2);
    for (std::size_t i = 0; i < SizeSzTip; i += 2)
        text.append(QChar(char16_t(m_NotifyData[OffSzTip + i] | m_NotifyData[OffSzTip + i + 1] << 8)));
    return text;
}

void clsTray::setTooltip(const QString& text) {
    // The appended NUL makes an empty text clear the field instead of leaving it.
    CopyTextToField(text + QChar(u'\0'), m_NotifyData.data() + OffSzTip, SizeSzTip);
    if (m_AutoRefresh != 0)
        Refresh();
}

int32_t clsTray::Icon() const {
    return int32_t(readU32(m_NotifyData, OffHIcon));
}

void clsTray::setIcon(int32_t handle) {
    setField(OffHIcon, uint32_t(handle));
    if (m_AutoRefresh != 0)
        Refresh();
}

void clsTray::CopyTextToField(const QString& text, uint8_t* field, std::size_t sizeBytes) {
    if (text.isEmpty())
        return;
    const std::size_t textBytes = std::size_t(text.size()) * 2;
    std::size_t pos = 0;
    // Copy up to and including the byte at sizeBytes - 2, then zero from where the copy
    // stopped; a copy that reached sizeBytes - 2 has that byte overwritten, so the last
    // unit of the field is always a NUL.
    while (pos < textBytes && pos <= sizeBytes - 2) {
        const char16_t unit = text.at(qsizetype(pos / 2)).unicode();
        field[pos] = uint8_t(pos % 2 == 0 ? unit & 0xFF : unit >> 8);
        ++pos;
    }
    if (pos > sizeBytes - 2)
        pos = sizeBytes - 2;
    for (std::size_t i = pos; i < sizeBytes; ++i)
        field[i] = 0;
}

void clsTray::OnNotification(int32_t code) {
    const DecodedNotification decoded = decodeNotification(code);
    if (!m_events || decoded.event == TrayEvent::None)
        return;
    int16_t Button = decoded.Button; // the handler may change its copy; we ignore it
    switch (decoded.event) {
    case TrayEvent::DoubleClick:
        m_events->DoubleClick(Button);
        break;
    case TrayEvent::MouseDown:
        m_events->MouseDown(Button);
        break;
    case TrayEvent::MouseUp:
        m_events->MouseUp(Button);
        break;
    case TrayEvent::BalloonTimeout:
        m_events->BalloonTimeout();
        break;
    case TrayEvent::BalloonClicked:
        m_events->BalloonClicked();
        break;
    case TrayEvent::BalloonShow:
        m_events->BalloonShow();
        break;
    case TrayEvent::BalloonHide:
        m_events->BalloonHide();
        break;
    case TrayEvent::None:
        break;
    }
}

} // namespace tunivox
