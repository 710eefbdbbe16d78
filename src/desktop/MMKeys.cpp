// The media-key hook's event filter.
#include "desktop/MMKeys.h"

#include "platform/TrapError.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QtDebug>

namespace tunivox {

MMKeys::MMKeys(PlayerApi& player, QObject* parent) : QObject(parent), m_handler(player) {}

MMKeys::~MMKeys() {
    SetMediaKeyHook(nullptr, 0);
}

void MMKeys::SetMediaKeyHook(QWidget* hWnd, int16_t install) {
    QCoreApplication* app = QCoreApplication::instance();
    if (install == -1 && hWnd) {
        m_window = hWnd;
        // On the application, because key events go to the focused control, not the window.
        if (app)
            app->installEventFilter(this);
    } else {
        m_window.clear();
        if (app)
            app->removeEventFilter(this);
    }
}

bool MMKeys::eventFilter(QObject* watched, QEvent* event) {
    return MediaKeyWindowProc(watched, event) || QObject::eventFilter(watched, event);
}

bool MMKeys::MediaKeyWindowProc(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !m_window || (widget != m_window && !m_window->isAncestorOf(widget)))
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const std::optional<uint32_t> lParam = appCommandForKey(key->key(), key->modifiers());
    if (!lParam)
        return false;
    // A press is one command; its release, the shortcut check before it and the key's
    // auto-repeat are consumed without acting.
    if (type == QEvent::KeyPress && !key->isAutoRepeat()) {
        try {
            HandleAppCommand(*lParam);
        } catch (const TrapError& error) {
            qWarning("Media key: the player refused the command (%d %s)", error.number,
                     qUtf8Printable(error.description));
        } catch (const std::exception& error) {
            qWarning("Media key: the player failed (%s)", error.what());
        }
    }
    event->accept();
    return true;
}

} // namespace tunivox
