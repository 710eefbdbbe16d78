// The tray component: one notification-area icon bound to one window, with its tooltip,
// balloons and seven events. It keeps the shell's notification record byte for byte and
// hands it to the platform's notification-area call on every operation.
//
// Notifications about the icon reach the component only through the notification-area
// layer (OnNotification, wired through NotifyIcon's sink). The bound window's own mouse
// movements are never decoded, so moving the pointer over the window at an X that equals
// a notification code raises nothing: the component has no entry for window mouse events.
#pragma once

#include "platform/NotifyIcon.h"

#include <QString>
#include <cstdint>
#include <functional>

namespace tunivox {

// What the component needs of the window it is bound to.
class TrayWindow {
public:
    virtual ~TrayWindow() = default;
    virtual uint32_t windowHandle() const = 0;
    virtual uint32_t iconHandle() const = 0;
    // Our windows already measure their controls in pixels; kept as a step of the binding.
    virtual void setScaleModePixels() = 0;
};

// The component's events, raised synchronously. Button: 0 left, 1 right; a handler may
// change it, the component ignores the change.
class clsTrayEvents {
public:
    virtual ~clsTrayEvents() = default;
    virtual void DoubleClick(int16_t& Button) { (void)Button; }
    virtual void MouseDown(int16_t& Button) { (void)Button; }
    virtual void MouseUp(int16_t& Button) { (void)Button; }
    virtual void BalloonTimeout() {}
    virtual void BalloonClicked() {}
    virtual void BalloonShow() {}
    virtual void BalloonHide() {}
};

// The event a notification code raises (at most one per code).
enum class TrayEvent {
    None,
    DoubleClick,
    MouseDown,
    MouseUp,
    BalloonTimeout,
    BalloonClicked,
    BalloonShow,
    BalloonHide
};

struct DecodedNotification {
    TrayEvent event = TrayEvent::None;
    int16_t Button = 0;
    bool operator==(const DecodedNotification&) const = default;
};

// 513..518 are the mouse codes, 1026..1029 the balloon codes; the right button's release
// (517) and every other value raise nothing.
DecodedNotification decodeNotification(int32_t code);

class clsTray {
public:
    // Registers itself as the shell's notification sink; the shell must outlive it.
    explicit clsTray(NotifyIcon& shell);
    // Removes the icon when it is shown.
    ~clsTray();
    clsTray(const clsTray&) = delete;
    clsTray& operator=(const clsTray&) = delete;

    void setEvents(clsTrayEvents* events) { m_events = events; }
    // "Let pending events run" between the two shell calls of Refresh. Unset: the Qt
    // event loop's processEvents() when a QCoreApplication exists.
    void setProcessPendingEvents(std::function<void()> processPendingEvents);

    void Initialize(TrayWindow& window);
    void ShowBalloonTip(const QString& message, const QString& title, int32_t flags, int32_t timeout);
    void AddIcon();
    void Refresh();
    void RemoveIcon();

    int16_t AutoRefresh() const { return m_AutoRefresh; }
    void setAutoRefresh(int16_t value) { m_AutoRefresh = value; }
    // The whole 128-unit field, NULs included.
    QString Tooltip() const;
    void setTooltip(const QString& text);
    int32_t Icon() const;
    void setIcon(int32_t handle);

    // A notification code from the notification-area layer.
    void OnNotification(int32_t code);

    const notify::Record& notifyData() const { return m_NotifyData; }
    bool iconAdded() const { return m_IconAdded != 0; }

    // Copies the text's UTF-16LE bytes into field[0..sizeBytes): at most sizeBytes/2 - 1
    // units, then zeros to the end. An empty text leaves the field as it was.
    static void CopyTextToField(const QString& text, uint8_t* field, std::size_t sizeBytes);

private:
    void call(uint32_t message);
    void setField(std::size_t offset, uint32_t value) { notify::writeU32(m_NotifyData, offset, value); }

    NotifyIcon& m_shell;
    clsTrayEvents* m_events = nullptr;
    std::function<void()> m_processPendingEvents;
    TrayWindow* m_Form = nullptr;

    int16_t m_AutoRefresh = 0;
    int16_t m_IconAdded = 0;
    notify::Record m_NotifyData{};
};

} // namespace tunivox
