// Window-side helpers of the tray: the binding of the tray component to a real window, and
// the tray pop-up menu.
#pragma once

#include "desktop/core/clsTray.h"

#include <QPointer>
#include <QWidget>

class QAction;
class QMenu;

namespace tunivox {

// The tray component's view of a top-level widget: its native handle and an icon handle.
// The icon handle is only an identity for the record; the notification-area layer knows
// the icon itself.
class WidgetTrayWindow : public TrayWindow {
public:
    explicit WidgetTrayWindow(QWidget* window) : m_window(window) {}
    uint32_t windowHandle() const override;
    uint32_t iconHandle() const override;
    void setScaleModePixels() override {}

    // The icon handle that stands for a window's icon.
    static uint32_t iconHandleOf(const QWidget* window);

private:
    QPointer<QWidget> m_window;
};

// Pops the menu up at the pointer with `defaultItem` as its default, bold item.
void popupTrayMenu(QMenu* menu, QAction* defaultItem);

} // namespace tunivox
