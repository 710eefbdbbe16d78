// A way out of a stream whose every item fails: the error box of the trapped procedures, as
// the user first meets it, falling quiet for the rest of a tune once an error repeats or the
// user has answered Abort. A title changing fifty times a second, each one failing the same
// way, then costs the user one box, not one box per title; the status line says once that
// further errors are not shown. Tuning again starts afresh.
#pragma once

#include "platform/ErrorTrap.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>

namespace tunivox {

class QuietingErrorBox {
public:
    // Where the one notice goes when the boxes fall quiet (the status line).
    using Notice = std::function<void(const QString& text)>;

    QuietingErrorBox(ErrorBox box, Notice notice);

    // The box to hand to the traps. It shows `box` for an error not yet shown in this tune.
    // Once the user has answered Abort, every later error of the tune is answered Abort
    // without a box. An error shown before (same procedure, number and description) is
    // answered without a box as the user answered it then, except that Retry, which has just
    // failed again, becomes Ignore: the procedure goes on with its next step rather than
    // loop. It may outlive this object; it then shows every error.
    ErrorBox box() const;

    // Another station, or another address, is tuned: its errors are shown again.
    void newTune();

private:
    struct Tune {
        ErrorBox box;
        Notice notice;
        QHash<QString, BoxAnswer> answered; // by title and message, each error shown in this tune
        quint64 number = 0;                 // counts the tunes
        bool aborted = false;
        bool noticeGiven = false;
        BoxAnswer answer(const QString& title, const QString& message);
    };
    std::shared_ptr<Tune> m_tune;
};

} // namespace tunivox
