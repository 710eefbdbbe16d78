// Detached program start on QProcess.
#include "platform/ProcessLauncher.h"

#include <QProcess>

namespace tunivox {

bool ProcessLauncher::startDetached(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The started program reads end-of-file at once rather than sharing this process's standard
    // input, and it outlives the local QProcess.
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

} // namespace tunivox
