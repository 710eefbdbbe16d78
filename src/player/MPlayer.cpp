// The embedded media player: the widget, its transport bar and context menu, and the
// design-time settings; the behaviour is PlayerSession's, the sound AudioEngine's.
#include "player/MPlayer.h"

#include "platform/TrapError.h"
#include "player/PlayerParts.h"
#include "player/TransportBar.h"
#include "player/core/PlayerEventQueue.h"
#include "player/core/PlayerSession.h"

#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

namespace tunivox {

// Wraps a playback session in a widget: commands from the bar, the context menu and the program go
// down to the session, and its events come back through a queue to raise(), which updates the bar
// and then emits the matching signal. Settings are kept in Impl, so they read back without asking
// the session, and those the session needs are passed on by their setters. The session is owned by
// parts and reached through a plain pointer, so parts must outlive every use of it. The event
// queue refers to that same session and has to go before it.
struct MPlayer::Impl {
    std::unique_ptr<PlayerParts> parts;
    PlayerSession* session = nullptr;
    std::unique_ptr<PlayerEventQueue> events;
    TransportBar* bar = nullptr;
    QString uiMode = QStringLiteral("full");
    int volume = 50;
    bool mute = false;
    double rate = 1.0;
    int playCount = 1;
    bool autoStart = true;
    bool contextMenu = true;
    bool errorDialogs = false;
    bool invokeURLs = true;
    QPointer<QMessageBox> errorBox;
};

MPlayer::MPlayer(QWidget* parent) : QWidget(parent), d(std::make_unique<Impl>()) {
    setObjectName(QStringLiteral("MPlayer"));
    setFocusPolicy(Qt::StrongFocus);
    d->parts = std::make_unique<PlayerParts>(this);
    d->session = &d->parts->session();
    d->session->setObjectName(QStringLiteral("MPlayerSession"));
    d->bar = new TransportBar(this);
    // The bar takes its starting values before its signals are connected below, so setting them
    // cannot come back as a user's change.
    d->bar->setVolume(d->volume);
    d->bar->setMute(d->mute);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(d->bar);

    d->events = std::make_unique<PlayerEventQueue>(*d->session, [this](const PlayerEvent& e) { raise(e); });

    connect(d->bar, &TransportBar::playPauseClicked, this, [this] {
        if (d->session->playState() == PlayState::Playing)
            d->session->pause();
        else
            d->session->play();
    });
    connect(d->bar, &TransportBar::stopClicked, this, [this] { d->session->stop(); });
    connect(d->bar, &TransportBar::previousClicked, this, [this] { d->session->previous(); });
    connect(d->bar, &TransportBar::nextClicked, this, [this] { d->session->next(); });
    // Bar changes take the same path as the program's own calls, so clamping, the session and
    // volumeChanged are handled in one place.
    connect(d->bar, &TransportBar::volumeChanged, this, [this](int volume) { setVolume(volume); });
    connect(d->bar, &TransportBar::muteToggled, this, [this](bool mute) { setMute(mute); });

    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // Checked at each request, so switching the menu off takes effect from the next click
        // without touching the connection.
        if (!d->contextMenu)
            return;
        QMenu menu(this);
        // Read once, when the menu is built: the command then matches the label the user chose,
        // even if the state changes while the menu is open.
        const bool playing = d->session->playState() == PlayState::Playing;
        menu.addAction(playing ? tr("&Pause") : tr("&Play"), this, [this, playing] {
            if (playing)
                d->session->pause();
            else
                d->session->play();
        });
        menu.addAction(tr("&Stop"), this, [this] { d->session->stop(); });
        menu.addSeparator();
        menu.addAction(tr("P&revious"), this, [this] { d->session->previous(); })
            ->setEnabled(d->session->hasPrevious());
        menu.addAction(tr("&Next"), this, [this] { d->session->next(); })->setEnabled(d->session->hasNext());
        menu.addSeparator();
        // The action's handler runs on a user's trigger and gets the new checked state. The
        // setChecked call below does not trigger it, so building the menu leaves the mute setting
        // alone.
        QAction* mute = menu.addAction(tr("&Mute"), this, [this](bool on) { setMute(on); });
        mute->setCheckable(true);
        mute->setChecked(d->mute);
        // Asks the session directly, because the widget's own currentMedia() throws when there is
        // no item. Without one, an empty address goes in, and the entry is left out if the result
        // is empty.
        const QUrl site = fetchableAddress(QUrl(
            d->session->currentMedia() ? d->session->currentMedia()->getItemInfo(QStringLiteral("icy-url"))
                                       : QString()));
        if (d->invokeURLs && !site.isEmpty()) {
            menu.addSeparator();
            menu.addAction(tr("Station &web site"), this, [site] { QDesktopServices::openUrl(site); });
        }
        // The menu runs an event loop of its own while open; player events go on meanwhile,
        // one at a time through the queue, and a command chosen is a step like any other.
        menu.exec(mapToGlobal(at));
    });
}

// The session goes first, while the widget's parts that its signals reach still exist.
MPlayer::~MPlayer() {
    // The queue holds on to the session, so it ends first. From the next line on the session
    // pointer is null, and no method that goes through it may be called.
    d->events.reset();
    d->session = nullptr;
    d->parts.reset();
}

// Raises one event of the session's, in its turn (PlayerEventQueue). The player's own parts
// (the bar, the error dialog) follow first, so they are up to date when the program's
// handlers run.
void MPlayer::raise(const PlayerEvent& event) {
    const auto refreshBar = [this] {
        // Reads the session's present state, not the event's value: an event may wait in the
        // queue, and the bar should show how things stand now.
        const PlayState state = d->session->playState();
        d->bar->setPlaying(state == PlayState::Playing || state == PlayState::Buffering ||
                           state == PlayState::Transitioning || state == PlayState::Reconnecting);
        d->bar->setNavigation(d->session->hasPrevious(), d->session->hasNext());
    };
    switch (event.kind) {
    case PlayerEvent::PlayStateChange:
        refreshBar();
        emit PlayStateChange(event.value);
        break;
    case PlayerEvent::StatusChange:
        // The signal carries no text; handlers fetch it with statusText().
        d->bar->setStatus(d->session->statusText());
        emit StatusChange();
        break;
    case PlayerEvent::NewStream:
        emit NewStream();
        break;
    case PlayerEvent::Buffering:
        emit Buffering(event.value != 0);
        break;
    case PlayerEvent::MediaChange:
        emit MediaChange(event.text);
        break;
    case PlayerEvent::CurrentMediaItemAvailable:
        emit CurrentMediaItemAvailable(event.text);
        break;
    case PlayerEvent::CurrentItemChange:
        refreshBar();
        emit CurrentItemChange(event.text);
        break;
    // A failure emits no signal from here; it only reaches the optional dialog.
    case PlayerEvent::Failure:
        showFailure(event.text);
        break;
    }
}

// The optional error dialog: one at a time, showing the latest failure.
void MPlayer::showFailure(const QString& reason) {
    if (!d->errorDialogs)
        return;
    // The box deletes itself when closed and the QPointer then turns null, so the next failure
    // builds a new one. While it is still open, only its text is replaced.
    if (!d->errorBox) {
        d->errorBox = new QMessageBox(QMessageBox::Warning, tr("Player"), QString(), QMessageBox::Ok, this);
        d->errorBox->setAttribute(Qt::WA_DeleteOnClose);
        // Plain text keeps any markup inside a reason from being rendered.
        d->errorBox->setTextFormat(Qt::PlainText);
        d->errorBox->setModal(false);
    }
    d->errorBox->setText(reason);
    d->errorBox->show();
}

void MPlayer::prepare(const QString& url, bool requestEarly) {
    d->session->prepare(url, requestEarly);
}

void MPlayer::dropPreparation() {
    d->session->dropPreparation();
}

void MPlayer::standBy(const QString& host, int forMs) {
    d->session->standBy(host, forMs);
}

void MPlayer::setURL(const QString& url) {
    // Passed on before the address, so the session already has the setting when it takes the
    // address, even if setAutoStart() was never called and the default of true applies.
    d->session->setAutoStart(d->autoStart);
    d->session->setURL(url);
}
QString MPlayer::URL() const {
    return d->session->URL();
}
PlayState MPlayer::playState() const {
    return d->session->playState();
}
PlayerControls& MPlayer::controls() {
    return *d->session;
}

std::shared_ptr<const MediaItem> MPlayer::currentMedia() const {
    auto item = d->session->currentMedia();
    // Callers never receive null: no current item is an error here, raised as an exception they
    // must be ready for.
    if (!item)
        throw errors::objectNotSet();
    return item;
}

void MPlayer::setAutoStart(bool on) {
    d->autoStart = on;
    d->session->setAutoStart(on);
}
bool MPlayer::autoStart() const {
    return d->autoStart;
}

void MPlayer::setUiMode(const QString& mode) {
    // The mode is kept as given, and any string is accepted. Only "none" and "invisible", in any
    // letter case, hide the bar: "NONE" hides it and reads back as "NONE", while "mini" shows it.
    d->uiMode = mode;
    d->bar->setVisible(mode.compare(QStringLiteral("none"), Qt::CaseInsensitive) != 0 &&
                       mode.compare(QStringLiteral("invisible"), Qt::CaseInsensitive) != 0);
}
QString MPlayer::uiMode() const {
    return d->uiMode;
}

void MPlayer::setVolume(int volume) {
    const int previous = d->volume;
    d->volume = std::clamp(volume, 0, 100);
    d->session->setVolume(d->volume);
    d->bar->setVolume(d->volume);
    // Compares clamped values: from 50, a call with 130 stores 100 and emits volumeChanged(100); a
    // further call with 120 also gives 100 and emits nothing, though the session and bar are set
    // again.
    if (d->volume != previous)
        emit volumeChanged(d->volume);
}
bool MPlayer::hasNext() const {
    return d->session->hasNext();
}
bool MPlayer::hasPrevious() const {
    return d->session->hasPrevious();
}

int MPlayer::volume() const {
    return d->volume;
}

void MPlayer::setMute(bool mute) {
    d->mute = mute;
    d->session->setMute(mute);
    d->bar->setMute(mute);
}
bool MPlayer::mute() const {
    return d->mute;
}

// Live streams play at their own pace; the rate is kept for the program to read back.
void MPlayer::setRate(double rate) {
    d->rate = rate;
}
double MPlayer::rate() const {
    return d->rate;
}

void MPlayer::setPlayCount(int count) {
    // Zero and negative counts become 1, so -3 reads back as 1.
    d->playCount = std::max(1, count);
    d->session->setPlayCount(d->playCount);
}
int MPlayer::playCount() const {
    return d->playCount;
}

void MPlayer::setContextMenuEnabled(bool on) {
    d->contextMenu = on;
}
bool MPlayer::contextMenuEnabled() const {
    return d->contextMenu;
}
void MPlayer::setErrorDialogsEnabled(bool on) {
    // Switching this off leaves a box already open as it is; later failures no longer change it.
    d->errorDialogs = on;
}
bool MPlayer::errorDialogsEnabled() const {
    return d->errorDialogs;
}
void MPlayer::setInvokeURLs(bool on) {
    d->invokeURLs = on;
}
bool MPlayer::invokeURLs() const {
    return d->invokeURLs;
}

QString MPlayer::statusText() const {
    return d->session->statusText();
}

} // namespace tunivox
