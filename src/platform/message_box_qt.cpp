// The Abort/Retry/Ignore error box on Qt Widgets.
#include "platform/message_box_qt.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace tunivox {

ErrorBox messageErrorBox(QWidget* parent) {
    // A guarded pointer: the box may be asked for after the window has gone.
    QPointer<QWidget> owner(parent);
    return [owner](const QString& title, const QString& message) {
        QMessageBox box(owner.data());
        box.setObjectName(QStringLiteral("errorBox"));
        box.setWindowTitle(title);
        // Error descriptions may carry text from a stream: never rich text.
        box.setTextFormat(Qt::PlainText);
        box.setText(message);
        box.setIcon(QMessageBox::NoIcon);
        box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        box.setDefaultButton(QMessageBox::Abort);
        box.setEscapeButton(QMessageBox::Abort);
        box.setWindowModality(Qt::ApplicationModal);
        // A modal box runs an event loop of its own until it is answered, as the error box
        // always has: timers and the tray go on, player events wait in MPlayer's queue while
        // a player handler is under way, and GetInfo waits for the box (ErrorTrap::boxOpen).
        switch (box.exec()) {
        case QMessageBox::Retry:
            return BoxAnswer::Retry;
        case QMessageBox::Ignore:
            return BoxAnswer::Ignore;
        default:
            return BoxAnswer::Abort;
        }
    };
}

} // namespace tunivox
