// Starting another program: by name (found on the search path) with an argument list,
// never through a shell, and without waiting for it.
#pragma once

#include <QString>
#include <QStringList>

namespace tunivox {

class ProcessLauncher {
public:
    // True when the program was started. Its arguments reach it exactly as given.
    static bool startDetached(const QString& program, const QStringList& arguments);
};

} // namespace tunivox
