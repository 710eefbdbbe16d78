// The media-player bus service and its two adaptors.
#include "desktop/MprisService.h"

#include "desktop/core/DesktopIdentity.h"
#include "player/core/PlayerApi.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace tunivox {

namespace {
// Puts the program on a D-Bus connection as a media player. Commands from controllers enter
// through the two adaptors, go to the service and leave through the callbacks in MprisCommands; a
// callback that is not set is skipped. Property reads take another path: they are answered from
// the map in m_player, filled in the constructor and replaced by refresh(), so a change in the
// player reaches the bus when refresh() runs. Two free functions claim a bus name and ask a
// running instance to show itself.
void send(const std::function<void()>& command) {
    if (command)
        command();
}
} // namespace

// DontQueueService makes a taken name come back as a refusal instead of placing the program in
// line for it, and DontAllowReplacement keeps a later program from taking the name over. A valid
// answer other than ServiceRegistered counts as HeldByAnother.
NameClaim claimBusName(QDBusConnection bus, const QString& name) {
    if (!bus.isConnected() || !bus.interface())
        return NameClaim::Unavailable;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid())
        return NameClaim::Unavailable;
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? NameClaim::Claimed
                                                                        : NameClaim::HeldByAnother;
}

bool askRunningToRaise(QDBusConnection bus) {
    if (!bus.isConnected())
        return false;
    // The call is addressed to kDesktopId, not to the media-player name. A bus name leads to a
    // connection, so the object at this path answers under whichever name its connection holds.
    QDBusMessage call = QDBusMessage::createMethodCall(desktop::kDesktopId, desktop::kMprisObjectPath,
                                                       desktop::kMprisRootInterface, QStringLiteral("Raise"));
    // Bounded: a program that hangs must not keep this one from ending.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    // A name without an owner, a refusal or ten seconds without an answer each give an error
    // message instead, and so false.
    return reply.type() == QDBusMessage::ReplyMessage;
}

MprisService::MprisService(QDBusConnection bus, MprisCommands commands, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_commands(std::move(commands)) {
    // ExportAdaptors looks for adaptors among the object's children, so both must exist before
    // registerObject. As children they are deleted with the service.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    if (m_commands.snapshot)
        m_player = mpris::playerProperties(m_commands.snapshot());
    m_registered = m_bus.isConnected() &&
                   m_bus.registerObject(desktop::kMprisObjectPath, this, QDBusConnection::ExportAdaptors);
    // Media controllers ask the object as soon as the name appears: the name comes second.
    if (m_registered)
        claimBusName(m_bus, desktop::kMprisBusName);
}

MprisService::~MprisService() {
    if (m_registered) {
        m_bus.interface()->unregisterService(desktop::kMprisBusName);
        m_bus.unregisterObject(desktop::kMprisObjectPath);
    }
}

void MprisService::refresh() {
    if (!m_commands.snapshot)
        return;
    QVariantMap now = mpris::playerProperties(m_commands.snapshot());
    const QVariantMap changed = mpris::changedProperties(m_player, now);
    // Stored before the signal goes out, so a controller that reads back on receiving it gets the
    // new values.
    m_player = std::move(now);
    if (changed.isEmpty() || !m_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(desktop::kMprisObjectPath,
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The last list names properties invalidated without a value; it is empty because each change
    // is sent with its value.
    signal << desktop::kMprisPlayerInterface << changed << QStringList();
    m_bus.send(signal);
}

void MprisService::pressLetter(char letter) {
    if (m_commands.letterKey)
        m_commands.letterKey(letter);
}

void MprisService::openUri(const QString& uri) {
    if (!mpris::isTunableAddress(uri)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::NotSupported,
                           QStringLiteral("Only http and https addresses can be opened."));
        return;
    }
    if (m_commands.tune)
        m_commands.tune(uri);
}

// Play and Pause act only when they would change something; then they are the P key.
void MprisService::play() {
    // Asks for a fresh snapshot, since the cached map may lag behind. Without a snapshot callback
    // the key is pressed anyway.
    if (m_commands.snapshot && m_commands.snapshot().playState == PlayState::Playing)
        return;
    pressLetter('P');
}

void MprisService::pause() {
    // P toggles, so pressing it while nothing plays could start playback; an unknown state
    // therefore does nothing, unlike in play().
    if (!m_commands.snapshot || m_commands.snapshot().playState != PlayState::Playing)
        return;
    pressLetter('P');
}

// --- org.mpris.MediaPlayer2 ------------------------------------------------------------

MprisRootAdaptor::MprisRootAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {}

QString MprisRootAdaptor::identity() const {
    return desktop::kIdentity;
}

QString MprisRootAdaptor::desktopEntry() const {
    return desktop::kDesktopId;
}

void MprisRootAdaptor::Raise() {
    send(m_service->commands().raise);
}

void MprisRootAdaptor::Quit() {
    send(m_service->commands().quit);
}

// --- org.mpris.MediaPlayer2.Player -----------------------------------------------------

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), m_service(service) {
    qDBusRegisterMetaType<QVariantMap>();
}

QString MprisPlayerAdaptor::playbackStatus() const {
    // A key missing from the map gives an empty string here, and zero, false or an empty map in
    // the other getters.
    return m_service->playerProperty(QStringLiteral("PlaybackStatus")).toString();
}

QVariantMap MprisPlayerAdaptor::metadata() const {
    return m_service->playerProperty(QStringLiteral("Metadata")).toMap();
}

double MprisPlayerAdaptor::volume() const {
    return m_service->playerProperty(QStringLiteral("Volume")).toDouble();
}

void MprisPlayerAdaptor::setVolume(double volume) {
    // The cached map is not touched, so Volume reads back the old value until refresh() picks up
    // the change.
    if (m_service->commands().setVolume)
        m_service->commands().setVolume(mpris::volumeFromBus(volume));
}

bool MprisPlayerAdaptor::canGoNext() const {
    return m_service->playerProperty(QStringLiteral("CanGoNext")).toBool();
}

bool MprisPlayerAdaptor::canGoPrevious() const {
    return m_service->playerProperty(QStringLiteral("CanGoPrevious")).toBool();
}

void MprisPlayerAdaptor::PlayPause() {
    m_service->pressLetter('P');
}

void MprisPlayerAdaptor::Play() {
    m_service->play();
}

void MprisPlayerAdaptor::Pause() {
    m_service->pause();
}

void MprisPlayerAdaptor::Stop() {
    m_service->pressLetter('S');
}

void MprisPlayerAdaptor::Next() {
    m_service->pressLetter('N');
}

void MprisPlayerAdaptor::Previous() {
    m_service->pressLetter('B');
}

// Live streams cannot be moved through.
void MprisPlayerAdaptor::Seek(qlonglong) {}
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath&, qlonglong) {}

void MprisPlayerAdaptor::OpenUri(const QString& uri) {
    // The address check sits in the service because the service is the QDBusContext, which can
    // answer the caller with an error.
    m_service->openUri(uri);
}

} // namespace tunivox
