/*
 * Calls a unit in a loop that ends when the unit succeeds or when the box is answered with Ignore
 * or Abort. Abort is remembered in the runner, so later units return Aborted without being called.
 * A count shared by all runners tells whether one of their boxes is up.
 */
#include "UnitRunner.h"

namespace tunivox {

namespace {
int g_openBoxes = 0; // GUI thread only, as the boxes are
} // namespace

bool UnitRunner::boxOpen() {
    return g_openBoxes > 0;
}

UnitRunner::UnitRunner(QString procedure, ErrorBox box)
    : m_procedure(std::move(procedure)), m_box(std::move(box)) {}

QString UnitRunner::boxTitle(const QString& procedure) {
    return QStringLiteral("TiveloTunivox: Error in Subroutine ") + procedure + QStringLiteral(" ");
}

QString UnitRunner::boxMessage(const TrapError& error, const QString& procedure) {
    return QStringLiteral("Error # ") + QString::number(error.number) + QStringLiteral(" - ") +
           error.description + QStringLiteral("\r\nOccurred in ") + procedure + QStringLiteral(".");
}

UnitRunner::Outcome UnitRunner::run(const std::function<void()>& unit) {
    if (m_aborted)
        return Outcome::Aborted;
    for (;;) {
        try {
            unit();
            return Outcome::Done;
        } catch (const TrapError& error) {
            // Stays the answer when no box was given: a failure then aborts.
            BoxAnswer answer = BoxAnswer::Abort;
            if (m_box) {
                // The destructor lowers the count even if the box throws, so boxOpen() cannot stay
                // true afterwards.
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
