#include "platform/QuietingErrorBox.h"

namespace tunivox {

QuietingErrorBox::QuietingErrorBox(ErrorBox box, Notice notice)
    : m_tune(std::make_shared<Tune>(Tune{std::move(box), std::move(notice), {}})) {}

ErrorBox QuietingErrorBox::box() const {
    return [tune = std::weak_ptr<Tune>(m_tune), box = m_tune->box](const QString& title,
                                                                   const QString& message) {
        if (const auto live = tune.lock())
            return live->answer(title, message);
        return box ? box(title, message) : BoxAnswer::Abort;
    };
}

void QuietingErrorBox::newTune() {
    ++m_tune->number;
    m_tune->answered.clear();
    m_tune->aborted = false;
    m_tune->noticeGiven = false;
}

BoxAnswer QuietingErrorBox::Tune::answer(const QString& title, const QString& message) {
    const QString error = title + u'\n' + message;
    const auto earlier = answered.constFind(error);
    if (aborted || earlier != answered.cend()) {
        if (!noticeGiven && notice) {
            noticeGiven = true;
            // The message's first line names the error ("Error # 6 - Overflow").
            notice(message.section(QStringLiteral("\r\n"), 0, 0) +
                   QStringLiteral(": further errors are not shown until another station is tuned"));
        }
        if (aborted)
            return BoxAnswer::Abort;
        return *earlier == BoxAnswer::Retry ? BoxAnswer::Ignore : *earlier;
    }
    // Asked again while this box is open (its event loop lets events run), the error counts
    // as shown: Abort, the box's default.
    answered.insert(error, BoxAnswer::Abort);
    const quint64 tuneShown = number;
    const BoxAnswer given = box ? box(title, message) : BoxAnswer::Abort;
    // A tune that began while the box was open is not the one the user answered for.
    if (number == tuneShown) {
        answered.insert(error, given);
        aborted = aborted || given == BoxAnswer::Abort;
    }
    return given;
}

} // namespace tunivox
