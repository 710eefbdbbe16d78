/*
 * Bridges gaps between Qt's window states and what the window manager or compositor does with
 * them. On X11 the maximised state is written straight into the hidden window's property over Qt's
 * own connection, so it must be in place before the window is mapped. On Wayland the maximise is
 * instead held by an event filter that the window owns, and runs from the event loop after the
 * first exposure. Each function checks the platform itself and does nothing, or returns false,
 * elsewhere.
 */
#include "platform/window_state_qt.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tunivox {
namespace {

// Blocks for the server's reply, creating the atom if it does not exist yet. A failed request
// gives XCB_ATOM_NONE.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

} // namespace

void markMaximisedBeforeMap(QWindow* window) {
    // Without a handle, winId() below would create the native window as a side effect.
    if (!window || window->isVisible() || !window->handle())
        return;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    // Static, so the round trips happen on the first call only; a failed lookup is kept too.
    static const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    static const xcb_atom_t horizontal = internAtom(connection, "_NET_WM_STATE_MAXIMIZED_HORZ");
    static const xcb_atom_t vertical = internAtom(connection, "_NET_WM_STATE_MAXIMIZED_VERT");
    if (state == XCB_ATOM_NONE || horizontal == XCB_ATOM_NONE || vertical == XCB_ATOM_NONE)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Keep whatever else is asked of the window manager; add the two maximised states.
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The length is in bytes: 12 bytes are 3 atoms.
        atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    for (const xcb_atom_t wanted : {horizontal, vertical})
        if (std::find(atoms.begin(), atoms.end(), wanted) == atoms.end())
            atoms.push_back(wanted);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
    // xcb buffers requests; unflushed, this one could still be waiting here after the call
    // returns.
    xcb_flush(connection);
}

namespace {

// Waits on a window for its first exposure, then runs the maximise once and goes.
class ExposureWait : public QObject {
public:
    ExposureWait(QWindow* window, std::function<void()> maximise)
        : QObject(window), m_window(window), m_maximise(std::move(maximise)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt also sends Expose when a window stops being exposed, hence the second check.
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed()) {
            // Removed first, so a further expose cannot schedule the moved-from function.
            m_window->removeEventFilter(this);
            // After the expose has been handled and its frame sent.
            QTimer::singleShot(0, m_window, std::move(m_maximise));
            // Deferred because this object's own method is still running.
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWindow> m_window;
    std::function<void()> m_maximise;
};

} // namespace

bool maximiseOnceExposed(QWindow* window, std::function<void()> maximise) {
    // On false, `maximise` is neither kept nor run, so the caller must act itself.
    if (!window || window->isExposed() ||
        !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
    for (QObject* child : window->children())
        if (dynamic_cast<ExposureWait*>(child))
            delete child; // the latest request stands
    new ExposureWait(window, std::move(maximise));
    return true;
}

bool mayBeMinimisedByCompositor(const QWindow* window) {
    // Only a possibility: a visible window that merely lost focus gives true as well.
    return window && window->isVisible() && !window->isActive() &&
           QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace tunivox
