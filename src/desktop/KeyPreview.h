// Key preview for the main window: sees every key event for the window and its controls
// before the focused control does, and runs the single-key shortcuts on it.
#pragma once

#include "desktop/core/KeyShortcuts.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tunivox {

class KeyPreview : public QObject {
    Q_OBJECT
public:
    // window: the main window; stationList: List1, whose Enter tunes.
    KeyPreview(KeyShortcuts& shortcuts, QWidget* window, QWidget* stationList, QObject* parent = nullptr);
    ~KeyPreview() override;

    // Stops previewing (the window is being unloaded).
    void detach();

    // A letter shortcut from outside the keyboard (the desktop's media controls), run as
    // the window's character event would run it.
    void pressLetter(char letter);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool preview(QWidget* receiver, class QKeyEvent* key);

    KeyShortcuts& m_shortcuts;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_stationList;
    // A key event that a control ignores travels on to its parents as the same object;
    // the shortcuts act on its first delivery only.
    const QEvent* m_lastKeyEvent = nullptr;
    QEvent::Type m_lastKeyType = QEvent::None;
    QPointer<QWidget> m_lastReceiver;
};

} // namespace tunivox
