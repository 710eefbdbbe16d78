// The error trap of the procedures that report their failures to the user
// (the now-playing update and the cover loader). A procedure is a list of steps;
// each step runs under the trap, and a failing step shows the error box, whose answer
// decides: Retry runs the step again, Ignore goes on after it, Abort leaves.
#pragma once

#include "platform/TrapError.h"

#include <QString>
#include <functional>

namespace tunivox {

enum class BoxAnswer { Abort = 3, Retry = 4, Ignore = 5 };

// The modal Abort/Retry/Ignore box (no icon, Abort the default). A seam, so that tests
// can answer it.
using ErrorBox = std::function<BoxAnswer(const QString& title, const QString& message)>;

class ErrorTrap {
public:
    enum class Outcome { Done, Ignored, Aborted };

    // `procedure` names the trapped procedure in the box ("GetInfo", "LoadPicture").
    ErrorTrap(QString procedure, ErrorBox box);

    // Runs one step. Done: it succeeded (perhaps after retries). Ignored: it failed and
    // the user chose Ignore. Aborted: it failed and the user chose Abort; the caller
    // leaves at once. Only TrapError is trapped; anything else is a bug and propagates.
    Outcome run(const std::function<void()>& step);

    bool aborted() const { return m_aborted; }

    // True while an error box of any trap is open. Its event loop lets events run; a trapped
    // procedure asked to run then waits for the box to close rather than open a second box
    // over it, so boxes never nest.
    static bool boxOpen();

    static QString boxTitle(const QString& procedure);
    static QString boxMessage(const TrapError& error, const QString& procedure);

private:
    QString m_procedure;
    ErrorBox m_box;
    bool m_aborted = false;
};

} // namespace tunivox
