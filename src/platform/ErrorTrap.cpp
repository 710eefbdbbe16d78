/*
 * Runs a procedure's steps one by one and turns a thrown TrapError into a question to the user,
 * whose answer repeats the step, passes over it or ends the procedure. An abort is remembered in
 * the trap, so later steps given to the same object are not run. The count of open boxes is shared
 * by all traps.
 */
#include "platform/ErrorTrap.h"

namespace tunivox {

namespace {
int g_openBoxes = 0; // GUI thread only, as the boxes are
} // namespace

bool ErrorTrap::boxOpen() {
    return g_openBoxes > 0;
}

ErrorTrap::ErrorTrap(QString procedure, ErrorBox box)
    : m_procedure(std::move(procedure)), m_box(std::move(box)) {}

QString ErrorTrap::boxTitle(const QString& procedure) {
    return QStringLiteral("TiveloTunivox: Error in Subroutine ") + procedure + QStringLiteral(" ");
}

QString ErrorTrap::boxMessage(const TrapError& error, const QString& procedure) {
    return QStringLiteral("Error # ") + QString::number(error.number) + QStringLiteral(" - ") +
           error.description + QStringLiteral("\r\nOccurred in ") + procedure + QStringLiteral(".");
}

ErrorTrap::Outcome ErrorTrap::run(const std::function<void()>& step) {
    if (m_aborted)
        return Outcome::Aborted;
    for (;;) {
        try {
            step();
            return Outcome::Done;
        } catch (const TrapError& error) {
            // Without a box to ask, a failure counts as Abort.
            BoxAnswer answer = BoxAnswer::Abort;
            if (m_box) {
                // The destructor lowers the count even when the box throws.
                struct Open {
                    Open() { ++g_openBoxes; }
                    ~Open() { --g_openBoxes; }
                } open;
                answer = m_box(boxTitle(m_procedure), boxMessage(error, m_procedure));
            }
            if (answer == BoxAnswer::Retry)
                continue;
            if (answer == BoxAnswer::Ignore)
                return Outcome::Ignored;
            m_aborted = true;
            return Outcome::Aborted;
        }
    }
}

} // namespace tunivox
