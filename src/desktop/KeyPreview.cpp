// The key preview event filter.
#include "desktop/KeyPreview.h"

#include "platform/TrapError.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QtDebug>

namespace tunivox {

namespace {
// A failing player call is reported and dropped: it must not end the program.
template <typename Step> void guarded(Step step) {
    try {
        step();
    } catch (const TrapError& error) {
        qWarning("Shortcut: the player refused the command (%d %s)", error.number,
                 qUtf8Printable(error.description));
    } catch (const std::exception& error) {
        qWarning("Shortcut: the player failed (%s)", error.what());
    }
}
} // namespace

KeyPreview::KeyPreview(KeyShortcuts& shortcuts, QWidget* window, QWidget* stationList, QObject* parent)
    : QObject(parent), m_shortcuts(shortcuts), m_window(window), m_stationList(stationList) {
    // On the application: key events go to the focused control, and the window must see
    // them first whichever control that is.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

KeyPreview::~KeyPreview() {
    detach();
}

void KeyPreview::detach() {
    m_window.clear();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void KeyPreview::pressLetter(char letter) {
    int16_t KeyAscii = int16_t(letter);
    guarded([&] { m_shortcuts.Form_KeyPress(KeyAscii); });
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
        auto* widget = qobject_cast<QWidget*>(watched);
        const bool propagated = event == m_lastKeyEvent && type == m_lastKeyType && widget &&
                                m_lastReceiver && widget->isAncestorOf(m_lastReceiver);
        m_lastKeyEvent = event;
        m_lastKeyType = type;
        m_lastReceiver = widget;
        if (type == QEvent::KeyPress && !propagated && widget && m_window &&
            (widget == m_window || m_window->isAncestorOf(widget)))
            return preview(widget, static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
}

bool KeyPreview::preview(QWidget* receiver, QKeyEvent* key) {
    QPointer<QWidget> target = receiver;
    const int16_t keyCode = keyCodeForQtKey(key->key());
    if (keyCode != 0) {
        int16_t shift = 0;
        if (key->modifiers() & Qt::ShiftModifier)
            shift |= 1;
        if (key->modifiers() & Qt::ControlModifier)
            shift |= 2;
        if (key->modifiers() & Qt::AltModifier)
            shift |= 4;
        guarded([&] { m_shortcuts.Form_KeyDown(keyCode, shift); });
    }

    // The character event: one character of the key's text, as the window's character code.
    const QString text = key->text();
    if (text.size() != 1 || text.at(0).unicode() > 0x7FFF)
        return false;
    int16_t KeyAscii = int16_t(text.at(0).unicode());
    guarded([&] { m_shortcuts.Form_KeyPress(KeyAscii); });
    if (KeyAscii == 0 || !target || !m_window) {
        key->accept();
        return true; // withheld from the focused control, or the window is gone
    }
    if (target == m_stationList)
        guarded([&] { m_shortcuts.List1_KeyPress(KeyAscii); });
    return false;
}

} // namespace tunivox
