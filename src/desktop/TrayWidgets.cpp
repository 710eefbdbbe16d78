// Tray helpers bound to widgets.
#include "desktop/TrayWidgets.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>

namespace tunivox {

uint32_t WidgetTrayWindow::windowHandle() const {
    return m_window ? uint32_t(m_window->window()->winId()) : 0;
}

uint32_t WidgetTrayWindow::iconHandle() const {
    return iconHandleOf(m_window);
}

uint32_t WidgetTrayWindow::iconHandleOf(const QWidget* window) {
    if (!window)
        return 0;
    // Never 0, which would read as "no icon".
    const uint32_t key = uint32_t(quint64(window->windowIcon().cacheKey()));
    return key == 0 ? 1 : key;
}

void popupTrayMenu(QMenu* menu, QAction* defaultItem) {
    if (!menu)
        return;
    menu->setDefaultAction(defaultItem);
    menu->popup(QCursor::pos());
}

} // namespace tunivox
