// The player's behaviour: see PlayerSession.h.
#include "player/core/PlayerSession.h"

#include "platform/TrapError.h"
#include "platform/WebAddress.h"
#include "player/core/IcyMetadata.h"
#include "player/core/PlayerTrace.h"

namespace tunivox {

using enum PlayState;

namespace {

// What the status line says while a try waits: when the next one is, and why.
QString retryStatus(int delayMs, const QString& reason, bool offAir) {
    const int seconds = (delayMs + 999) / 1000; // whole seconds, rounded up
    if (offAir)
        return PlayerSession::tr("Off the air: trying again in %1 s").arg(seconds);
    if (delayMs >= 1000)
        return PlayerSession::tr("Reconnecting in %1 s: %2").arg(seconds).arg(reason);
    return PlayerSession::tr("Reconnecting: %1").arg(reason); // too soon to be worth telling
}

// One spelling per address, to tell a playlist that names itself.
QString addressKey(const QUrl& url) {
    return url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded);
}

} // namespace

// A snapshot of an item: it never changes once made, so a caller may hold it.
class PlayerSession::Item final : public MediaItem {
public:
    Item(QString name, MediaAttributes attributes)
        : m_name(std::move(name)), m_attributes(std::move(attributes)) {}
    QString name() const override { return m_name; }
    QString getItemInfo(const QString& attribute) const override { return m_attributes.value(attribute); }
    int32_t attributeCount() const override { return m_attributes.count(); }
    QString getAttributeName(int32_t index) const override {
        if (index < 0 || index >= m_attributes.count())
            throw errors::subscriptOutOfRange();
        return m_attributes.nameAt(index);
    }
    const MediaAttributes& attributes() const { return m_attributes; }

private:
    QString m_name;
    MediaAttributes m_attributes;
};

PlayerSession::PlayerSession(MediaEngine& engine, StreamFetcher& fetcher, QObject* parent)
    : QObject(parent), m_engine(&engine), m_fetcher(&fetcher) {
    qRegisterMetaType<tunivox::ResponseInfo>();
    m_engine->setVolume(50);

    listen(m_fetcher, &StreamFetcher::recognised, &PlayerSession::onRecognised);
    listen(m_fetcher, &StreamFetcher::playlistFetched, &PlayerSession::onPlaylistFetched);
    listen(m_fetcher, &StreamFetcher::failed, &PlayerSession::onFetchFailed);
    listen(m_fetcher, &StreamFetcher::finished, &PlayerSession::onFetchFinished);

    listen(m_engine, &MediaEngine::started, &PlayerSession::onStarted);
    listen(m_engine, &MediaEngine::chainStarted, &PlayerSession::onChainStarted);
    listen(m_engine, &MediaEngine::tagsChanged, &PlayerSession::onTagsChanged);
    listen(m_engine, &MediaEngine::icyMetadata, &PlayerSession::onIcyMetadata);
    listen(m_engine, &MediaEngine::ended, &PlayerSession::onEngineEnded);
    listen(m_engine, &MediaEngine::failed, &PlayerSession::onEngineFailed);
    connect(m_engine, &MediaEngine::silentOutputDetected, this, [this] {
        step([this] {
            if (m_state == Playing)
                setStatus(playingStatus());
        });
    });

    m_retryTimer.setObjectName(QStringLiteral("retryTimer"));
    m_startTimer.setObjectName(QStringLiteral("startTimer"));
    m_announceGap.setObjectName(QStringLiteral("announceGap"));
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        step([this] {
            if (m_index < 0 || m_index >= static_cast<int>(m_entries.size()))
                return;
            const QString ref = m_entries[m_index].refs.value(m_refIndex);
            setStatus(tr("Reconnecting to %1...").arg(hostOf(QUrl(ref, QUrl::TolerantMode))));
            startFetch(QUrl(ref, QUrl::TolerantMode), m_retryAs);
        });
    });
    m_startTimer.setSingleShot(true);
    m_startTimer.setInterval(StreamFetcher::kTimeoutMs);
    connect(&m_startTimer, &QTimer::timeout, this, [this] {
        step([this] {
            onEngineFailed(
                tr("The stream did not start playing within %1 s").arg(StreamFetcher::kTimeoutMs / 1000));
        });
    });
    m_announceGap.setSingleShot(true);
    m_announceGap.setInterval(kAnnounceGapMs);
    connect(&m_announceGap, &QTimer::timeout, this, [this] {
        step([this] {
            if (m_itemUnannounced)
                announceItem();
        });
    });
}

// The engine and the fetcher are their owner's to stop: nothing of the session is called
// from them after this.
PlayerSession::~PlayerSession() {
    m_retryTimer.stop();
    m_startTimer.stop();
}

std::shared_ptr<const MediaItem> PlayerSession::currentMedia() const {
    return m_item;
}

// ---------------------------------------------------------------- steps and events

// One step: `change` takes the player to its new state, recording events on the way; they
// are handed over once the change is complete. A step never runs inside another (nobody
// outside runs during a step), but the count keeps the hand-over at the outermost end.
template <typename Change> void PlayerSession::step(Change&& change) {
    ++m_stepDepth;
    change();
    if (--m_stepDepth == 0 && !m_events.empty())
        emit eventsRecorded();
}

// Each notice from the reader or the engine is handled as a step of its own.
template <typename Sender, typename Signal, typename... Args>
void PlayerSession::listen(const Sender* sender, Signal signal, void (PlayerSession::*handler)(Args...)) {
    connect(sender, signal, this,
            [this, handler](Args... args) { step([&] { (this->*handler)(args...); }); });
}

void PlayerSession::record(PlayerEvent::Kind kind, int value, const QString& text) {
    m_events.push_back(PlayerEvent{kind, value, text});
}

std::vector<PlayerEvent> PlayerSession::takeEvents() {
    return std::exchange(m_events, {});
}

// ---------------------------------------------------------------- opening

void PlayerSession::prepare(const QString& url, bool requestEarly) {
    StreamFetcher* fetcher = m_fetcher;
    QMetaObject::invokeMethod(
        fetcher, [fetcher, address = QUrl(url), requestEarly] { fetcher->prepare(address, requestEarly); },
        Qt::QueuedConnection);
}

void PlayerSession::dropPreparation() {
    StreamFetcher* fetcher = m_fetcher;
    QMetaObject::invokeMethod(
        fetcher, [fetcher] { fetcher->dropPreparation(); }, Qt::QueuedConnection);
}

void PlayerSession::standBy(const QString& host, int forMs) {
    StreamFetcher* fetcher = m_fetcher;
    QMetaObject::invokeMethod(
        fetcher, [fetcher, address = QUrl(host), forMs] { fetcher->standBy(address, forMs); },
        Qt::QueuedConnection);
}

void PlayerSession::setURL(const QString& url) {
    step([&] {
        trace::event(QStringLiteral("url-set %1").arg(url));
        halt();
        m_url = url;
        m_entries.clear();
        m_index = -1;
        m_item.reset();
        m_finished = false;
        m_playsLeft = m_playCount;
        m_playlistFetches = 0;
        if (m_autoStart && !url.isEmpty()) {
            openTopLevel();
        } else {
            m_status = tr("Ready");
            setState(Ready);
            record(PlayerEvent::StatusChange);
        }
    });
}

void PlayerSession::openTopLevel() {
    const QUrl url(m_url, QUrl::TolerantMode);
    m_status = tr("Connecting to %1...").arg(hostOf(url));
    setState(Transitioning);
    record(PlayerEvent::StatusChange);
    if (!isFetchable(url)) {
        stopWithError(tr("Not a web address: %1").arg(m_url));
        return;
    }
    startFetch(url, Fetch::TopLevel);
}

void PlayerSession::startFetch(const QUrl& url, Fetch purpose) {
    cancelFetch();
    m_fetch = purpose;
    m_fetchEpoch = m_epoch; // new with the move cancelFetch made
    m_sounding = false;
    const quint64 epoch = m_fetchEpoch;
    StreamFetcher* fetcher = m_fetcher;
    // The pipeline is made while the request is on its way, so that audio can flow into it
    // the moment it arrives.
    m_engine->openFeed(
        [fetcher, epoch] {
            QMetaObject::invokeMethod(
                fetcher, [fetcher, epoch] { fetcher->resume(epoch); }, Qt::QueuedConnection);
        },
        [fetcher, epoch, &url](std::shared_ptr<StreamFeed> feed) {
            QMetaObject::invokeMethod(
                fetcher, [fetcher, epoch, url, feed = std::move(feed)] { fetcher->open(epoch, url, feed); },
                Qt::QueuedConnection);
        });
}

void PlayerSession::cancelFetch() {
    ++m_epoch;
    m_announceGap.stop();
    m_itemUnannounced = false;
    if (m_fetchEpoch != 0) {
        StreamFetcher* fetcher = m_fetcher;
        const quint64 epoch = m_fetchEpoch;
        QMetaObject::invokeMethod(
            fetcher, [fetcher, epoch] { fetcher->cancel(epoch); }, Qt::QueuedConnection);
    }
    m_fetchEpoch = 0;
    m_fetch = Fetch::None;
    m_startTimer.stop();
}

// Stops whatever is under way, saying nothing.
void PlayerSession::halt() {
    cancelFetch();
    m_retryTimer.stop();
    m_engine->close();
    m_sounding = false;
    m_pausedByTeardown = false;
    setBuffering(false);
}

void PlayerSession::startEntry(int index) {
    cancelFetch();
    m_index = index;
    m_refIndex = 0;
    m_sounding = false;
    m_reconnects.reset();
    const Entry& entry = m_entries[index];
    m_streamBase = entry.attributes;
    setItemQuietly(entry.attributes);
    record(PlayerEvent::CurrentItemChange, 0, m_item->name());
    tryRef();
}

void PlayerSession::tryRef() {
    const Entry& entry = m_entries[m_index];
    while (m_refIndex < entry.refs.size()) {
        const QUrl url(entry.refs[m_refIndex], QUrl::TolerantMode);
        if (expandsItself(url)) {
            m_lastError = tr("The playlist at %1 includes itself").arg(url.toDisplayString());
        } else if (isFetchable(url)) {
            startFetch(url, Fetch::Ref);
            return;
        } else {
            m_lastError = tr("Not a web address: %1").arg(entry.refs[m_refIndex]);
        }
        ++m_refIndex;
    }
    entryFailed(m_lastError.isEmpty() ? tr("The entry has no address to play") : m_lastError);
}

// Whether `url` is a playlist the current entry came through: fetching it again would
// only expand it once more.
bool PlayerSession::expandsItself(const QUrl& url) const {
    return m_entries[m_index].through.contains(addressKey(url));
}

void PlayerSession::reopenRef() {
    m_status = tr("Connecting to %1...").arg(hostOf(QUrl(m_entries[m_index].refs.value(m_refIndex))));
    setState(Transitioning);
    record(PlayerEvent::StatusChange);
    startFetch(QUrl(m_entries[m_index].refs.value(m_refIndex), QUrl::TolerantMode), Fetch::Ref);
}

void PlayerSession::refFailed(const QString& reason) {
    trace::event(QStringLiteral("ref-failed %1").arg(reason));
    m_lastError = reason;
    ++m_refIndex;
    tryRef();
}

// Every address of the entry failed: the entry is skipped.
void PlayerSession::entryFailed(const QString& reason) {
    trace::event(QStringLiteral("entry-failed %1").arg(reason));
    m_lastError = reason;
    if (m_index + 1 < static_cast<int>(m_entries.size())) {
        halt();
        moveTo(m_index + 1);
        return;
    }
    stopWithError(reason);
}

void PlayerSession::entryEnded() {
    halt();
    if (m_index + 1 < static_cast<int>(m_entries.size())) {
        moveTo(m_index + 1);
        return;
    }
    if (--m_playsLeft > 0) {
        moveTo(0);
        return;
    }
    m_playsLeft = m_playCount;
    m_finished = true;
    setState(MediaEnded);
    m_status = tr("Finished");
    setState(Stopped);
    record(PlayerEvent::StatusChange);
}

// Goes to another entry, through the transitioning state.
void PlayerSession::moveTo(int index) {
    m_status = tr("Connecting...");
    setState(Transitioning);
    record(PlayerEvent::StatusChange);
    startEntry(index);
}

// A live stream broke off, or a try to reopen it failed: try again after a pause that grows
// with each try (ReconnectPlan). `offAir`: the server answered that the stream is not there
// for now (Icecast's 404 or 503 for a mount whose source is away).
void PlayerSession::streamDropped(const QString& reason, bool offAir) {
    trace::event(QStringLiteral("stream-dropped %1").arg(reason));
    cancelFetch();
    m_engine->close();
    m_sounding = false;
    setBuffering(false);
    const int delayMs = m_reconnects.nextDelayMs();
    if (delayMs < 0) {
        entryFailed(tr("Lost the stream: %1").arg(reason));
        return;
    }
    // An entry that names the stream on several servers reopens it on the next one in turn:
    // the server that dropped it may be gone for good.
    const int refs = m_index >= 0 && m_index < static_cast<int>(m_entries.size())
                         ? static_cast<int>(m_entries[m_index].refs.size())
                         : 0;
    if (refs > 1)
        m_refIndex = (m_refIndex + 1) % refs;
    m_status = retryStatus(delayMs, reason, offAir);
    trace::event(QStringLiteral("retry-in %1 %2").arg(delayMs).arg(m_status));
    m_retryAs = Fetch::Reconnect;
    m_retryTimer.start(delayMs);
    setState(Reconnecting);
    record(PlayerEvent::StatusChange);
}

// A live stream whose decoder failed before it played: a new listener starts at the
// server's next page, so a fresh connection a moment later often plays where the first one
// could not (ReconnectPlan::nextDecoderDelayMs).
bool PlayerSession::retryFreshConnection(const QString& reason) {
    const int delayMs = m_live ? m_reconnects.nextDecoderDelayMs() : -1;
    if (delayMs < 0)
        return false;
    trace::event(QStringLiteral("decoder-retry %1").arg(reason));
    cancelFetch();
    m_engine->close();
    setBuffering(false);
    m_retryAs = Fetch::Ref; // its failures are the entry's, as on the first connection
    m_status = retryStatus(delayMs, reason, false);
    m_retryTimer.start(delayMs);
    setState(Transitioning);
    record(PlayerEvent::StatusChange);
    return true;
}

void PlayerSession::stopWithError(const QString& reason) {
    halt();
    m_status = reason;
    setState(Stopped);
    record(PlayerEvent::StatusChange);
    record(PlayerEvent::Failure, 0, reason);
}

// ---------------------------------------------------------------- what the reader says

void PlayerSession::onRecognised(quint64 epoch, const ResponseInfo& info) {
    if (epoch != m_fetchEpoch)
        return;
    m_kind = info.kind;
    if (isPlaylist(info.kind))
        return; // its body follows
    if (m_fetch == Fetch::TopLevel) {
        // The address is itself the stream: one entry, no attributes of its own.
        m_entries = {Entry{QStringList{m_url}, {}, 0, {}}};
        m_index = 0;
        m_refIndex = 0;
        m_reconnects.reset();
        m_streamBase = {};
        m_fetch = Fetch::Ref;
        setItemQuietly({});
        record(PlayerEvent::CurrentItemChange, 0, m_item->name());
    }
    m_live = info.live;
    m_streamBase = m_entries[m_index].attributes;
    m_streamBase.merge(info.icyHeaders);
    setItemQuietly(m_streamBase);
    if (info.kind == PayloadKind::Hls)
        m_engine->openUri(info.url);
    m_startTimer.start();
    const bool reconnecting = m_fetch == Fetch::Reconnect;
    if (!reconnecting)
        setState(PlayState::Buffering);
    setBuffering(true);
    record(PlayerEvent::NewStream);
    if (!reconnecting)
        setStatus(tr("Buffering..."));
}

void PlayerSession::onPlaylistFetched(quint64 epoch, const QByteArray& body, const QUrl& base) {
    if (epoch != m_fetchEpoch)
        return;
    const Fetch purpose = m_fetch;
    m_fetchEpoch = 0;
    m_fetch = Fetch::None;
    if (++m_playlistFetches > kMaxPlaylistFetches) {
        stopWithError(tr("Gave up after %1 playlists at %2").arg(kMaxPlaylistFetches).arg(m_url));
        return;
    }
    const std::optional<Playlist> playlist = parsePlaylist(m_kind, body, base);
    if (purpose == Fetch::TopLevel) {
        if (!playlist) {
            stopWithError(tr("The playlist at %1 is broken").arg(base.toDisplayString()));
            return;
        }
        const QStringList through = {addressKey(QUrl(m_url, QUrl::TolerantMode)), addressKey(base)};
        m_entries.clear();
        for (const PlaylistEntry& e : playlist->entries)
            m_entries.push_back(Entry{e.refs, e.attributes, 1, through});
        if (m_entries.empty()) {
            stopWithError(tr("The playlist at %1 has nothing to play").arg(base.toDisplayString()));
            return;
        }
        startEntry(0);
        return;
    }
    // A playlist inside an entry: its entries take the entry's place, each keeping the
    // outer entry's attributes under its own.
    const Entry outer = m_entries[m_index];
    if (outer.through.contains(addressKey(base))) {
        refFailed(tr("The playlist at %1 includes itself").arg(base.toDisplayString()));
        return;
    }
    if (outer.depth >= kMaxNesting) {
        refFailed(
            tr("Playlists nested more than %1 deep at %2").arg(kMaxNesting).arg(base.toDisplayString()));
        return;
    }
    if (!playlist || playlist->entries.empty()) {
        refFailed(tr("The playlist at %1 has nothing to play").arg(base.toDisplayString()));
        return;
    }
    std::vector<Entry> inner;
    QStringList through = outer.through;
    through << addressKey(QUrl(outer.refs.value(m_refIndex), QUrl::TolerantMode)) << addressKey(base);
    for (const PlaylistEntry& e : playlist->entries) {
        Entry entry{e.refs, outer.attributes, outer.depth + 1, through};
        entry.attributes.merge(e.attributes);
        inner.push_back(std::move(entry));
    }
    m_entries.erase(m_entries.begin() + m_index);
    m_entries.insert(m_entries.begin() + m_index, inner.begin(), inner.end());
    startEntry(m_index);
}

void PlayerSession::onFetchFailed(quint64 epoch, const QString& reason, int httpStatus) {
    if (epoch != m_fetchEpoch)
        return;
    const Fetch purpose = m_fetch;
    m_fetchEpoch = 0;
    if (m_sounding) {
        if (m_live)
            streamDropped(reason);
        else
            entryFailed(reason);
    } else if (purpose == Fetch::TopLevel) {
        stopWithError(reason);
    } else if (purpose == Fetch::Reconnect) {
        streamDropped(reason, httpStatus == 404 || httpStatus == 503);
    } else {
        refFailed(reason);
    }
}

void PlayerSession::onFetchFinished(quint64 epoch) {
    if (epoch != m_fetchEpoch)
        return;
    m_fetchEpoch = 0; // the reader is done; the engine plays out what it has
    if (m_live)
        streamDropped(tr("The stream ended"));
}

// ---------------------------------------------------------------- what the engine says

void PlayerSession::onStarted(const MediaAttributes& tags) {
    m_sounding = true;
    m_reconnects.played();
    m_startTimer.stop();
    MediaAttributes attributes = m_item ? m_item->attributes() : m_streamBase;
    attributes.merge(tags);
    setItemQuietly(attributes);
    setBuffering(false);
    announceItem();
    m_status = playingStatus();
    setState(Playing);
    record(PlayerEvent::StatusChange);
}

void PlayerSession::onChainStarted(const MediaAttributes& tags) {
    MediaAttributes attributes = m_streamBase;
    attributes.merge(tags);
    announceNewItem(attributes);
}

void PlayerSession::onTagsChanged(const MediaAttributes& tags) {
    MediaAttributes attributes = m_item ? m_item->attributes() : m_streamBase;
    attributes.merge(tags);
    if (m_sounding)
        announceNewItem(attributes);
    else
        setItemQuietly(attributes);
}

void PlayerSession::onIcyMetadata(const QByteArray& block) {
    const MediaAttributes icy = parseIcyMetadata(block);
    if (!icy.contains(QStringLiteral("StreamTitle")) && !icy.contains(QStringLiteral("StreamUrl")))
        return;
    MediaAttributes attributes = m_streamBase;
    if (icy.contains(QStringLiteral("StreamTitle")))
        attributes.merge(attributesFromStreamTitle(icy.value(QStringLiteral("StreamTitle"))));
    attributes.merge(icy);
    if (m_sounding)
        announceNewItem(attributes);
    else
        setItemQuietly(attributes);
}

void PlayerSession::onEngineEnded() {
    if (m_live && (m_sounding || m_fetch != Fetch::None))
        streamDropped(tr("The stream ended"));
    else if (m_sounding)
        entryEnded();
    else
        onEngineFailed(tr("The stream ended before anything played"));
}

void PlayerSession::onEngineFailed(const QString& reason) {
    trace::event(QStringLiteral("engine-failed %1").arg(reason));
    if (m_sounding) {
        if (m_live)
            streamDropped(reason);
        else
            entryFailed(reason);
    } else if (m_fetch == Fetch::Reconnect) {
        streamDropped(reason);
    } else if (m_index >= 0 && m_index < static_cast<int>(m_entries.size())) {
        // The decoder failed while the first sound was awaited (not the wait running out).
        if (m_startTimer.isActive() && retryFreshConnection(reason))
            return;
        refFailed(reason);
    } else {
        stopWithError(reason);
    }
}

// ---------------------------------------------------------------- controls

void PlayerSession::play() {
    step([this] {
        switch (m_state) {
        case Playing:
        case PlayState::Buffering:
        case Transitioning:
        case Reconnecting:
        case Waiting:
            return;
        case Paused:
            if (!m_pausedByTeardown && m_engine->isOpen()) {
                ++m_epoch;
                m_engine->resume();
                m_status = playingStatus();
                setState(Playing);
                record(PlayerEvent::StatusChange);
                return;
            }
            break;
        default:
            break;
        }
        m_pausedByTeardown = false;
        if (m_entries.empty() || m_index < 0) {
            if (!m_url.isEmpty())
                openTopLevel();
            return;
        }
        if (m_finished) {
            m_finished = false;
            moveTo(0);
            return;
        }
        reopenRef();
    });
}

void PlayerSession::pause() {
    step([this] {
        switch (m_state) {
        case Playing:
            if (m_live) {
                // A paused live stream would come back stale: let go of it and reopen on play.
                halt();
                m_pausedByTeardown = true;
            } else {
                m_engine->pause();
            }
            break;
        case PlayState::Buffering:
        case Transitioning:
        case Reconnecting:
            halt();
            m_pausedByTeardown = true;
            break;
        default:
            return;
        }
        ++m_epoch;
        m_status = tr("Paused");
        setState(Paused);
        record(PlayerEvent::StatusChange);
    });
}

void PlayerSession::stop() {
    step([this] {
        if (m_state == Stopped || m_state == Undefined || m_state == Ready)
            return;
        halt();
        m_status = tr("Stopped");
        setState(Stopped);
        record(PlayerEvent::StatusChange);
    });
}

void PlayerSession::next() {
    step([this] {
        if (!hasNext())
            return;
        halt();
        m_finished = false;
        moveTo(m_index + 1);
    });
}

void PlayerSession::previous() {
    step([this] {
        if (!hasPrevious())
            return;
        halt();
        m_finished = false;
        moveTo(m_index - 1);
    });
}

// Streams cannot be scanned through; a scan command leaves playback as it is.
void PlayerSession::fastForward() {}
void PlayerSession::fastReverse() {}

bool PlayerSession::hasNext() const {
    return m_index >= 0 && m_index + 1 < static_cast<int>(m_entries.size());
}
bool PlayerSession::hasPrevious() const {
    return m_index > 0 && m_index < static_cast<int>(m_entries.size());
}

void PlayerSession::setVolume(int volume) {
    m_engine->setVolume(volume);
}
void PlayerSession::setMute(bool mute) {
    m_engine->setMute(mute);
}
void PlayerSession::setReconnectClock(ReconnectPlan::Clock clock, ReconnectPlan::Chance chance) {
    m_reconnects = ReconnectPlan(std::move(clock), std::move(chance));
}
void PlayerSession::setPlayCount(int count) {
    m_playCount = std::max(1, count);
    m_playsLeft = m_playCount;
}

// ---------------------------------------------------------------- state and items

void PlayerSession::setState(PlayState state) {
    if (state == m_state)
        return;
    m_state = state;
    trace::event(QStringLiteral("state %1").arg(playStateCode(state)));
    record(PlayerEvent::PlayStateChange, playStateCode(state));
}

void PlayerSession::setStatus(const QString& text) {
    if (text == m_status)
        return;
    m_status = text;
    record(PlayerEvent::StatusChange);
}

void PlayerSession::setBuffering(bool on) {
    if (on == m_bufferingOn)
        return;
    m_bufferingOn = on;
    record(PlayerEvent::Buffering, on ? 1 : 0);
}

void PlayerSession::setItemQuietly(const MediaAttributes& attributes) {
    QString name = attributes.value(QStringLiteral("TITLE"));
    if (name.isEmpty())
        name = attributes.value(QStringLiteral("icy-name"));
    if (name.isEmpty())
        name = fallbackName();
    m_item = std::make_shared<const Item>(name, attributes);
}

// A new StreamTitle, Ogg chain or tag set makes a new current item, if anything changed.
// Within the gap after the last announcement it only becomes current; the gap's end
// announces whichever item is current then, so the latest is always announced.
void PlayerSession::announceNewItem(const MediaAttributes& attributes) {
    if (m_item && m_item->attributes() == attributes)
        return;
    setItemQuietly(attributes);
    trace::event(QStringLiteral("new-item %1").arg(m_item->name()));
    if (m_announceGap.isActive()) {
        m_itemUnannounced = true;
        return;
    }
    announceItem();
}

void PlayerSession::announceItem() {
    record(PlayerEvent::MediaChange, 0, m_item->name());
    record(PlayerEvent::CurrentMediaItemAvailable, 0, m_item->name());
    m_itemUnannounced = false;
    m_announceGap.start();
}

QString PlayerSession::playingStatus() const {
    return m_engine->silentOutput() ? tr("No audio output device: playing silently") : tr("Playing");
}

QString PlayerSession::fallbackName() const {
    if (m_index >= 0 && m_index < static_cast<int>(m_entries.size()))
        return m_entries[m_index].refs.value(m_refIndex, m_url);
    return m_url;
}

} // namespace tunivox
