#include "UnitRunner.h"

namespace tunivox {

UnitRunner::UnitRunner(QString procedure, ErrorBox box) : m_procedure(std::move(procedure)), m_box(std::move(box)) {}

QString UnitRunner::boxTitle(const QString& procedure) {
    return QStringLiteral("TiveloTunivox: Error in Subroutine ") + procedure + QStringLiteral(" ");
}

QString UnitRunner::boxMessage(const TrapError& error, const QString& procedure) {
    return QStringLiteral("Error # ") + QString::number(error.number) + QStringLiteral(" - ") + error.description +
           QStringLiteral("\r\nOccurred in ") + procedure + QStringLiteral(".");
}

UnitRunner::Outcome UnitRunner::run(const std::function<void()>& unit) {
    if (m_aborted)
        return Outcome::Aborted;
    for (;;) {
        try {
            unit();
            return Outcome::Done;
        } catch (const TrapError& error) {
            const BoxAnswer answer =
                m_box ? m_box(boxTitle(m_procedure), boxMessage(error, m_procedure)) : BoxAnswer::Abort;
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
