// The start-up window: the product logo for one timer interval, then it unloads itself
// and hands over to the main window, exactly once.
#pragma once

#include <QWidget>
#include <functional>

class QTimer;

namespace tunivox {

class Splash : public QWidget {
    Q_OBJECT
public:
    // `showMain` creates, loads and shows the main window; it runs once, inside the
    // timer's handler, after the splash has left the screen.
    explicit Splash(std::function<void()> showMain, QWidget* parent = nullptr);

    QTimer* Timer1;
    void Timer1_Timer();

private:
    std::function<void()> m_showMain;
    bool m_done = false;
};

} // namespace tunivox
