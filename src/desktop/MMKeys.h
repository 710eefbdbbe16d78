// The media-key hook: lets the keyboard's multimedia keys drive the player while the main
// window (or one of its controls) has the keyboard focus.
//
// On this platform the keys reach the focused widget as key events. The hook is an
// application event filter that looks only at key events for widgets of the hooked window,
// turns each app-command key into its command word, carries it out and consumes it, acted
// on or not. Other keys pass through untouched.
#pragma once

#include "desktop/core/AppCommand.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tunivox {

class MMKeys : public QObject {
    Q_OBJECT
public:
    explicit MMKeys(PlayerApi& player, QObject* parent = nullptr);
    ~MMKeys() override;

    // install -1 (true) hooks the window's key events; any other value removes the hook.
    void SetMediaKeyHook(QWidget* hWnd, int16_t install);
    bool hooked() const { return !m_window.isNull(); }

    int16_t HandleAppCommand(uint32_t lParam) { return m_handler.HandleAppCommand(lParam); }
    uint32_t LastPlayCommand() const { return m_handler.LastPlayCommand(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The hook's procedure: true when the event is an app-command key and was consumed.
    bool MediaKeyWindowProc(QObject* watched, QEvent* event);

    AppCommandHandler m_handler;
    QPointer<QWidget> m_window;
};

} // namespace tunivox
