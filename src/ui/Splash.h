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

    // `prepare` runs once, soon after the splash has first been painted, so that work done
    // there while the splash shows never holds up the splash itself.
    void whenPainted(std::function<void()> prepare) { m_whenPainted = std::move(prepare); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_showMain;
    std::function<void()> m_whenPainted;
    bool m_done = false;
};

} // namespace tunivox
