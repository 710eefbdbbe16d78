// The player's transport bar: see TransportBar.h.
#include "player/TransportBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tunivox {

namespace {
// The tip doubles as the accessible name because the button shows only an icon. The object name is
// a fixed identifier, so it is not translated. The parent owns the button and deletes it.
QToolButton* makeButton(QWidget* parent, const QIcon& icon, const QString& tip, const char* name) {
    auto* button = new QToolButton(parent);
    button->setIcon(icon);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    // Reached with Tab (and pressed with Space) but not taken by a click, so that a click
    // leaves the keyboard where it was.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}
} // namespace

// The icons are set up in the initialiser list because the body already hands m_playIcon and
// m_volumeIcon to makeButton().
TransportBar::TransportBar(QWidget* parent)
    : QWidget(parent), m_playIcon(style()->standardIcon(QStyle::SP_MediaPlay)),
      m_pauseIcon(style()->standardIcon(QStyle::SP_MediaPause)),
      m_volumeIcon(style()->standardIcon(QStyle::SP_MediaVolume)),
      m_mutedIcon(style()->standardIcon(QStyle::SP_MediaVolumeMuted)) {
    m_previous =
        makeButton(this, style()->standardIcon(QStyle::SP_MediaSkipBackward), tr("Previous"), "previous");
    m_playPause = makeButton(this, m_playIcon, tr("Play"), "playPause");
    m_stop = makeButton(this, style()->standardIcon(QStyle::SP_MediaStop), tr("Stop"), "stop");
    m_next = makeButton(this, style()->standardIcon(QStyle::SP_MediaSkipForward), tr("Next"), "next");
    m_mute = makeButton(this, m_volumeIcon, tr("Mute"), "mute");
    // Checkable, so a click flips the checked state and emits toggled(), which the lambda below
    // handles.
    m_mute->setCheckable(true);
    m_volume = new QSlider(Qt::Horizontal, this);
    m_volume->setObjectName(QStringLiteral("volume"));
    // QSlider clamps to this range: setVolume(130) shows 100.
    m_volume->setRange(0, 100);
    m_volume->setFixedWidth(110);
    m_volume->setToolTip(tr("Volume"));
    m_volume->setAccessibleName(tr("Volume"));
    m_volume->setFocusPolicy(Qt::TabFocus);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText); // stream text is never markup
    m_status->setMinimumWidth(0);
    // Ignored keeps the label's text out of the width calculation, so a long status cannot widen
    // the bar; showStatus() cuts the text to the width given.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    buttons->addWidget(m_playPause);
    buttons->addWidget(m_stop);
    buttons->addSpacing(6);
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    buttons->addStretch(1);
    buttons->addWidget(m_mute);
    buttons->addWidget(m_volume);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(0);
    layout->addLayout(buttons);
    layout->addWidget(m_status);

    // Clicks are only passed on as signals. The play button changes its look when setPlaying() is
    // called, not when it is pressed.
    connect(m_playPause, &QToolButton::clicked, this, &TransportBar::playPauseClicked);
    connect(m_stop, &QToolButton::clicked, this, &TransportBar::stopClicked);
    connect(m_previous, &QToolButton::clicked, this, &TransportBar::previousClicked);
    connect(m_next, &QToolButton::clicked, this, &TransportBar::nextClicked);
    connect(m_volume, &QSlider::valueChanged, this, &TransportBar::volumeChanged);
    connect(m_mute, &QToolButton::toggled, this, [this](bool on) {
        showMute(on);
        emit muteToggled(on);
    });
    // Previous and Next stay disabled until setNavigation() enables them.
    setNavigation(false, false);
}

void TransportBar::setPlaying(bool playing) {
    m_playPause->setIcon(playing ? m_pauseIcon : m_playIcon);
    m_playPause->setToolTip(playing ? tr("Pause") : tr("Play"));
    if (m_playPause->accessibleName() != m_playPause->toolTip()) // each setting is announced
        m_playPause->setAccessibleName(m_playPause->toolTip());
}

// Qt's default Tab order follows creation, where Previous comes first; this list follows the
// layout, where Play does.
QList<QWidget*> TransportBar::keyboardStops() const {
    return {m_playPause, m_stop, m_previous, m_next, m_mute, m_volume};
}

void TransportBar::setNavigation(bool previous, bool next) {
    m_previous->setEnabled(previous);
    m_next->setEnabled(next);
}

// valueChanged() also fires for changes made in code, so it is blocked here: volumeChanged() then
// reports only what the user does with the slider.
void TransportBar::setVolume(int volume) {
    const QSignalBlocker blocker(m_volume);
    m_volume->setValue(volume);
}

// Blocking toggled() keeps muteToggled() from being emitted, but also skips the lambda that
// changes the icon, hence the direct call to showMute().
void TransportBar::setMute(bool mute) {
    const QSignalBlocker blocker(m_mute);
    m_mute->setChecked(mute);
    showMute(mute);
}

void TransportBar::showMute(bool mute) {
    m_mute->setIcon(mute ? m_mutedIcon : m_volumeIcon);
}

// The whole text is kept in m_statusText and shown in the tooltip, since the label may hold only a
// cut version.
void TransportBar::setStatus(const QString& text) {
    m_statusText = text;
    // Escaped inside a paragraph: a tooltip would otherwise render markup from a stream.
    m_status->setToolTip(text.isEmpty() ? QString() : QStringLiteral("<p>%1</p>").arg(text.toHtmlEscaped()));
    showStatus();
}

// A new width moves the cut, so the status is elided again: a wider bar brings back words.
void TransportBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    showStatus();
}

// Starts from m_statusText, not from the label's own text, which may already have lost its end.
void TransportBar::showStatus() {
    const int width = std::max(0, m_status->width());
    m_status->setText(m_status->fontMetrics().elidedText(m_statusText, Qt::ElideRight, width));
}

} // namespace tunivox
