// Placeholder player: the real engine replaces this file.
#include "MPlayer.h"

#include "TrapError.h"

namespace tunivox {

namespace {
class NoControls final : public PlayerControls {
public:
    void play() override {}
    void pause() override {}
    void stop() override {}
    void next() override {}
    void previous() override {}
    void fastForward() override {}
    void fastReverse() override {}
};
} // namespace

struct MPlayer::Impl {
    QString url;
    NoControls controls;
    bool autoStart = true;
    QString uiMode = QStringLiteral("full");
    int volume = 50;
    bool mute = false;
    double rate = 1.0;
    int playCount = 1;
    bool contextMenu = true;
    bool errorDialogs = false;
    bool invokeURLs = true;
};

MPlayer::MPlayer(QWidget* parent) : QWidget(parent), d(std::make_unique<Impl>()) {}
MPlayer::~MPlayer() = default;
void MPlayer::setURL(const QString& url) { d->url = url; }
QString MPlayer::URL() const { return d->url; }
int32_t MPlayer::playState() const { return Undefined; }
PlayerControls& MPlayer::controls() { return d->controls; }
std::shared_ptr<const MediaItem> MPlayer::currentMedia() const { throw errors::objectNotSet(); }
void MPlayer::setAutoStart(bool on) { d->autoStart = on; }
bool MPlayer::autoStart() const { return d->autoStart; }
void MPlayer::setUiMode(const QString& mode) { d->uiMode = mode; }
QString MPlayer::uiMode() const { return d->uiMode; }
void MPlayer::setVolume(int volume) { d->volume = volume; }
int MPlayer::volume() const { return d->volume; }
void MPlayer::setMute(bool mute) { d->mute = mute; }
bool MPlayer::mute() const { return d->mute; }
void MPlayer::setRate(double rate) { d->rate = rate; }
double MPlayer::rate() const { return d->rate; }
void MPlayer::setPlayCount(int count) { d->playCount = count; }
int MPlayer::playCount() const { return d->playCount; }
void MPlayer::setContextMenuEnabled(bool on) { d->contextMenu = on; }
bool MPlayer::contextMenuEnabled() const { return d->contextMenu; }
void MPlayer::setErrorDialogsEnabled(bool on) { d->errorDialogs = on; }
bool MPlayer::errorDialogsEnabled() const { return d->errorDialogs; }
void MPlayer::setInvokeURLs(bool on) { d->invokeURLs = on; }
bool MPlayer::invokeURLs() const { return d->invokeURLs; }
QString MPlayer::statusText() const { return {}; }

} // namespace tunivox
