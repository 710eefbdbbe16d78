// Keys for the key-filter tests: a station list that records what reaches it, and a press
// with its release sent the way the window system delivers them.
#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QString>
#include <vector>

namespace tunivox::test {

struct RecordingList : QListWidget {
    std::vector<int> keys;
    QString typed;
    void keyPressEvent(QKeyEvent* event) override {
        keys.push_back(event->key());
        typed += event->text();
        QListWidget::keyPressEvent(event);
    }
};

inline void pressAndRelease(QObject* to, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                            const QString& text = {}, bool autoRepeat = false) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, text, autoRepeat);
    QCoreApplication::sendEvent(to, &down);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, text, autoRepeat);
    QCoreApplication::sendEvent(to, &up);
}

} // namespace tunivox::test
