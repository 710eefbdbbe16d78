#include "ui/Splash.h"

#include "ui/Resources.h"
#include "ui/core/WindowMetrics.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <utility>

namespace tunivox {

Splash::Splash(std::function<void()> showMain, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint), m_showMain(std::move(showMain)) {
    initUiResources();
    setObjectName(QStringLiteral("Splash"));
    setWindowTitle(QStringLiteral("Tivelo Tunivox"));
    setAccessibleName(QStringLiteral("Tivelo Tunivox"));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const float tpp = twipsPerPixel(screen ? screen->logicalDotsPerInchX() : 96.0);
    setFixedSize(qRound(3015 / tpp), qRound(1575 / tpp));

    auto* Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setGeometry(0, 0, width(), height());
    Picture1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Read as an image, not by QPixmap's file constructor, which would also keep a copy in
    // the process-wide pixmap cache for as long as the program runs.
    Picture1->setPixmap(QPixmap::fromImage(QImage(QStringLiteral(":/tunivox/splash.gif"))));
    Picture1->setAccessibleName(QStringLiteral("Tivelo Tunivox"));

    if (screen)
        move(screen->availableGeometry().center() - rect().center());

    Timer1 = new QTimer(this);
    // A coarse timer may end its second up to 5 % late, and the window with it.
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &Splash::Timer1_Timer);
    Timer1->start();
}

void Splash::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (m_whenPainted)
        QTimer::singleShot(0, this, std::exchange(m_whenPainted, {}));
}

void Splash::Timer1_Timer() {
    // Unloading the splash takes its timer with it, so the hand-over happens once.
    if (m_done)
        return;
    m_done = true;
    Timer1->stop();
    hide();
    deleteLater();
    if (m_showMain)
        m_showMain();
}

} // namespace tunivox
