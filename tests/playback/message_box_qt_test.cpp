// The error box on Qt Widgets: its look (title, plain-text message, the three buttons with
// Abort the default, no icon, modal) and the answer each way of closing it gives.
#include "platform/message_box_qt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tunivox;

namespace {

// Checks a blocking call from inside its own event loop. Each case starts a 10 ms poll and then
// asks for the box; the poll's callback finds the visible box among the top-level widgets,
// inspects it and answers it, which lets the call return. Both timers have to be started before
// that call, since nothing after it runs until the box closes.
void ensureApp() {
    if (QApplication::instance() == nullptr) {
        // QApplication keeps references to argc and argv for its whole life, so they must outlive
        // this function.
        static int argc = 1;
        static char name[] = "message_box_qt_test";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

// Null while no box is visible yet; the poll then simply tries again at its next tick.
QMessageBox* openBox() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    return nullptr;
}

struct CloseCase {
    const char* name;
    QMessageBox::StandardButton button; // NoButton: closed by the window's close button
    BoxAnswer answer;
};

class MessageBoxTest : public ::testing::TestWithParam<CloseCase> {
protected:
    void SetUp() override { ensureApp(); }
};

TEST_P(MessageBoxTest, ShowsTheTrapsBoxAndAnswersWithTheButton) {
    const QString title = QStringLiteral("TiveloTunivox: Error in Subroutine GetInfo ");
    const QString message = QStringLiteral("Error # 440 - <b>bold</b> & more\r\nOccurred in GetInfo.");
    ErrorBox errorBox = messageErrorBox(nullptr);

    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    // Capturing locals by reference holds because the connection ends with poll, at the end of
    // this scope.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMessageBox* box = openBox();
        if (box == nullptr)
            return;
        poll.stop();
        seen = true;
        EXPECT_EQ(box->windowTitle(), title);
        EXPECT_EQ(box->text(), message);
        // text() returns the string as set in any format, so this check is what ensures <b>
        // appears literally.
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Abort));
        EXPECT_TRUE(box->isModal());
        if (GetParam().button == QMessageBox::NoButton)
            box->close();
        else
            box->button(GetParam().button)->click();
    });
    poll.start();
    // Should the box never show, close whatever is open rather than hang.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] {
        if (QMessageBox* box = openBox())
            box->close();
    });
    guard.start(20000);

    EXPECT_EQ(errorBox(title, message), GetParam().answer);
    // Without this, the two cases expecting Abort could pass with none of the checks above having
    // run, for instance after the guard closed the box.
    EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageBoxTest,
                         ::testing::Values(CloseCase{"abort", QMessageBox::Abort, BoxAnswer::Abort},
                                           CloseCase{"retry", QMessageBox::Retry, BoxAnswer::Retry},
                                           CloseCase{"ignore", QMessageBox::Ignore, BoxAnswer::Ignore},
                                           CloseCase{"closed", QMessageBox::NoButton, BoxAnswer::Abort}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
