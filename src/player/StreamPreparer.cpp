// Preparation of a station ahead of its tune: see StreamPreparer.h. Its connections are
// made as the reader's own are (net/): the playlist fetched by an HttpConnection, the
// stream's host reached by a HostConnector.
#include "player/StreamPreparer.h"

#include "platform/WebAddress.h"
#include "player/core/HttpRequest.h"
#include "player/core/PlayerTrace.h"
#include "player/core/Playlist.h"
#include "player/net/HostConnector.h"
#include "player/net/HttpConnection.h"

#include <QTcpSocket>
#include <algorithm>

namespace tunivox {

namespace {
constexpr int kSniffBytes = 4096;
}

struct StreamPreparer::Fetch {
    QUrl address;
    bool thenConnect = true;
    std::unique_ptr<net::HttpConnection> connection;
    QByteArray body;
    QTimer deadline;
};

StreamPreparer::StreamPreparer(QObject* parent) : QObject(parent) {
    m_clock.start();
}

StreamPreparer::~StreamPreparer() {
    drop();
}

QString StreamPreparer::endpointOf(const QUrl& url) {
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(80));
}

// Still connecting, and asks for `url` once it connects.
bool StreamPreparer::asksOnConnect(const Idle& idle, const QUrl& url) {
    return !idle.socket && idle.requestOnConnect && idle.stream == url;
}

// A connection to `endpoint`, open or on its way, with nothing asked on it.
bool StreamPreparer::hasUnused(const QString& endpoint) const {
    return std::any_of(m_idle.begin(), m_idle.end(), [&endpoint](const Idle& idle) {
        return !idle.requested && endpointOf(idle.stream) == endpoint;
    });
}

void StreamPreparer::prepare(const QUrl& address, bool requestEarly) {
    stopFetch();
    m_early = requestEarly;
    // Only plain http is prepared: a TLS connection would have to be made by the reader's
    // own secure socket.
    if (!isFetchable(address) || address.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return;
    trace::event("prepare-start");
    const auto kept = m_playlists.find(address);
    if (kept == m_playlists.end() || m_clock.elapsed() - kept->second.at >= m_limits.playlistKeepMs) {
        fetchPlaylist(address, true);
        return;
    }
    const Kept& playlist = kept->second.kept;
    if (playlist.info.kind == PayloadKind::Media) {
        connectFor(address, address);
        return;
    }
    if (const auto parsed = parsePlaylist(playlist.info.kind, playlist.body, playlist.info.url)) {
        for (const PlaylistEntry& entry : parsed->entries) {
            for (const QString& ref : entry.refs) {
                const QUrl stream(ref);
                if (isFetchable(stream)) {
                    connectFor(address, stream); // the entry the tune plays first
                    return;
                }
            }
        }
    }
}

void StreamPreparer::drop() {
    stopFetch();
    std::vector<quint64> unused;
    for (const Idle& idle : m_idle) {
        if (!idle.spare)
            unused.push_back(idle.id);
    }
    for (const quint64 id : unused)
        closeIdle(id);
}

void StreamPreparer::standBy(const QUrl& host, int forMs) {
    if (!isFetchable(host) || host.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return;
    m_standByHost = host.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    m_standByUntil = std::max(m_standByUntil, m_clock.elapsed() + forMs);
    keepSpare();
}

// A spare is opened only while standBy's time lasts, only when no unused connection to the
// server is open or on its way, and never past the bound on open connections; one that
// failed or that the server closed is not opened again until the next take or standBy, so
// that a server that is down or sheds idle connections is not asked again and again.
void StreamPreparer::keepSpare() {
    if (m_standByUntil < 0 || m_clock.elapsed() >= m_standByUntil)
        return;
    const QString endpoint = endpointOf(m_standByHost);
    if (hasUnused(endpoint))
        return;
    if (static_cast<int>(m_idle.size()) >= m_limits.maxConnections)
        return;
    openConnection(m_standByHost, QUrl(), true, false);
    trace::event("prepare-spare");
}

bool StreamPreparer::underWay(const QUrl& url) const {
    if (m_fetch && m_fetch->thenConnect && m_fetch->address == url)
        return true;
    // A connection that will ask for it is on its way; unless one is open already, on
    // which the tune asks sooner (see takeConnection).
    const QString endpoint = endpointOf(url);
    const auto connecting = [&url](const Idle& idle) { return asksOnConnect(idle, url); };
    const auto open = [&endpoint](const Idle& idle) {
        return idle.socket && !idle.requested && endpointOf(idle.stream) == endpoint;
    };
    return std::any_of(m_idle.begin(), m_idle.end(), connecting) &&
           std::none_of(m_idle.begin(), m_idle.end(), open);
}

// Runs `what` once from the event loop, however often it was asked for meanwhile.
void StreamPreparer::later(bool& queued, void (StreamPreparer::*what)()) {
    if (queued)
        return;
    queued = true;
    QMetaObject::invokeMethod(
        this,
        [this, &queued, what] {
            queued = false;
            (this->*what)();
        },
        Qt::QueuedConnection);
}

// Told from the event loop: by then a playlist that came is kept, and the connection for
// its stream is on its way.
void StreamPreparer::settleSoon() {
    later(m_settledQueued, &StreamPreparer::settled);
}

void StreamPreparer::keepSpareSoon() {
    later(m_spareQueued, &StreamPreparer::keepSpare);
}

void StreamPreparer::fetchPlaylist(const QUrl& address, bool thenConnect) {
    stopFetch();
    m_fetch = std::make_unique<Fetch>();
    m_fetch->address = address;
    m_fetch->thenConnect = thenConnect;
    m_fetch->connection = std::make_unique<net::HttpConnection>(address, this);
    connect(m_fetch->connection.get(), &net::HttpConnection::readable, this,
            &StreamPreparer::onFetchReadable);
    connect(m_fetch->connection.get(), &net::HttpConnection::failed, this, &StreamPreparer::stopFetch);
    m_fetch->deadline.setSingleShot(true);
    connect(&m_fetch->deadline, &QTimer::timeout, this, &StreamPreparer::stopFetch);
    m_fetch->deadline.start(m_limits.fetchTimeoutMs);
    // A playlist fetched again in the background leaves the open connections to the tune.
    const QString endpoint = endpointOf(address);
    QTcpSocket* socket = thenConnect ? takeUnused(endpoint) : nullptr;
    if (socket)
        m_fetch->connection->startOn(socket, false);
    else
        m_fetch->connection->start();
    if (!thenConnect)
        return;
    // A station's stream is most often on its playlist's server: a connection to it is
    // opened while the playlist comes, and taken for the stream if the playlist names it.
    if (hasUnused(endpoint))
        return;
    if (static_cast<int>(m_idle.size()) < m_limits.maxConnections)
        openConnection(address.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment), QUrl(),
                       false, false);
}

// Room for one more connection within the bound: a connection that serves no preparation
// (a spare, or one opened on a guess) goes first, then the oldest.
void StreamPreparer::makeRoom() {
    while (static_cast<int>(m_idle.size()) >= m_limits.maxConnections) {
        const auto unclaimed = std::find_if(m_idle.begin(), m_idle.end(),
                                            [](const Idle& idle) { return idle.prepared.isEmpty(); });
        closeIdle(unclaimed != m_idle.end() ? unclaimed->id : m_idle.front().id);
    }
}

void StreamPreparer::onFetchReadable() {
    if (!m_fetch)
        return;
    Fetch& fetch = *m_fetch;
    net::HttpConnection& connection = *fetch.connection;
    while (const std::optional<net::HttpConnection::Piece> piece = connection.pull()) {
        fetch.body += piece->body;
        if (!piece->headers)
            continue;
        // A stream asked for by its own address is a listener from its first byte: left at
        // once, and the address remembered as one, so that its next preparation only connects.
        const QByteArray type = connection.answer().header("Content-Type").toLower();
        if (type.startsWith("audio/") || connection.answer().hasHeader("icy-metaint") ||
            sniffPayload(type, fetch.body.left(kSniffBytes)) == PayloadKind::Media) {
            const QUrl address = fetch.address;
            const QUrl stream = connection.url();
            const bool thenConnect = fetch.thenConnect;
            stopFetch();
            Kept media;
            media.info.url = stream;
            media.info.kind = PayloadKind::Media;
            m_playlists.insert_or_assign(address, KeptAt{media, m_clock.elapsed()});
            if (thenConnect)
                connectFor(address, stream);
            return;
        }
    }
    if (connection.stage() == net::HttpConnection::Stage::Failed ||
        fetch.body.size() > m_limits.maxPlaylistBytes)
        stopFetch();
    else if (connection.answer().done() || (connection.serverClosed() && connection.waiting() == 0))
        finishFetch();
}

void StreamPreparer::finishFetch() {
    Fetch& fetch = *m_fetch;
    if (!fetch.connection->answer().done() && !fetch.connection->endsWhole()) {
        stopFetch();
        return;
    }
    Kept kept;
    kept.info.url = fetch.connection->url();
    kept.info.contentType = fetch.connection->answer().header("Content-Type");
    kept.info.kind = sniffPayload(kept.info.contentType, fetch.body.left(kSniffBytes));
    kept.body = fetch.body;
    const QUrl address = fetch.address;
    const bool thenConnect = fetch.thenConnect;
    stopFetch();
    if (!isPlaylist(kept.info.kind))
        return;
    m_playlists.insert_or_assign(address, KeptAt{kept, m_clock.elapsed()});
    trace::event("prepare-playlist");
    if (thenConnect)
        prepare(address, m_early); // from what is kept now
}

void StreamPreparer::stopFetch() {
    if (!m_fetch)
        return;
    std::unique_ptr<Fetch> fetch = std::move(m_fetch);
    settleSoon();
    fetch->deadline.stop();
    fetch->connection->disconnect(this);
    fetch->connection->close();
    fetch->connection.release()->deleteLater(); // its own signal may be on the stack
}

StreamPreparer::Idle* StreamPreparer::findIdle(quint64 id) {
    const auto it =
        std::find_if(m_idle.begin(), m_idle.end(), [id](const Idle& idle) { return idle.id == id; });
    return it == m_idle.end() ? nullptr : &*it;
}

void StreamPreparer::connectFor(const QUrl& address, const QUrl& stream) {
    const QString endpoint = endpointOf(stream);
    for (Idle& idle : m_idle) {
        if (idle.requested || endpointOf(idle.stream) != endpoint)
            continue;
        const qint64 age = m_clock.elapsed() - idle.openedAt;
        if (m_early && age >= m_limits.earlyOnYoungerThanMs)
            continue; // fresh for the stream; this one stays for a tune or a playlist
        if (m_early) {
            // Open (or opening) to the same host and unused: the stream is asked for on it.
            idle.stream = stream;
            idle.spare = false;
            idle.prepared = address;
            if (idle.socket) {
                sendEarly(idle);
                emit ready(address);
            } else {
                idle.requestOnConnect = true;
            }
            return;
        }
        // One open to the same host that still has time left serves any of its streams.
        if (age < m_limits.idleCloseMs / 2) {
            idle.prepared = address;
            if (idle.socket)
                emit ready(address);
            return;
        }
    }
    makeRoom();
    openConnection(stream, address, false, m_early);
}

// What the connection is for is set before it starts: a connector may fail at once.
void StreamPreparer::openConnection(const QUrl& stream, const QUrl& prepared, bool spare,
                                    bool requestOnConnect) {
    const quint64 id = ++m_lastIdleId;
    auto* connector =
        new net::HostConnector(stream.host(), static_cast<quint16>(stream.port(80)), false, this);
    auto* closeTimer = new QTimer(this);
    closeTimer->setSingleShot(true);
    // Closed unused by the player itself; a spare is opened anew while standBy lasts.
    connect(closeTimer, &QTimer::timeout, this, [this, id] {
        closeIdle(id);
        keepSpare();
    });
    closeTimer->start(m_limits.idleCloseMs);
    m_idle.push_back({id, connector, nullptr, closeTimer, stream, prepared, spare, false, requestOnConnect,
                      m_clock.elapsed()});
    connect(connector, &net::HostConnector::connected, this,
            [this, id](QTcpSocket* socket) { onConnected(id, socket); });
    connect(connector, &net::HostConnector::failed, this, [this, id] { closeIdle(id); });
    connector->start();
}

void StreamPreparer::onConnected(quint64 id, QTcpSocket* socket) {
    Idle* idle = findIdle(id);
    if (!idle)
        return;
    socket->setParent(this);
    idle->connector->disconnect(this);
    idle->connector->deleteLater();
    idle->connector = nullptr;
    idle->socket = socket;
    trace::event("prepare-connected");
    // Closed by the peer or failed: of no use any more.
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { closeIdle(id); });
    connect(socket, &QAbstractSocket::errorOccurred, this, [this, id] { closeIdle(id); });
    if (idle->requestOnConnect) {
        sendEarly(*idle);
        settleSoon();
    }
    if (!idle->prepared.isEmpty())
        emit ready(idle->prepared);
}

// The stream asked for ahead of the tune: the relay counts a listener from here, so the
// connection is kept only briefly. Its answer stays in the socket, unread, bounded by the
// read buffer (TCP holds the relay back past it), until the tune takes it.
void StreamPreparer::sendEarly(Idle& idle) {
    idle.requested = true;
    idle.socket->setReadBufferSize(m_limits.earlyAnswerBytes);
    idle.socket->write(httpGetRequest(idle.stream));
    idle.closeTimer->start(m_limits.earlyHoldMs);
    trace::event("prepare-early-request");
}

void StreamPreparer::closeIdle(quint64 id) {
    const auto it =
        std::find_if(m_idle.begin(), m_idle.end(), [id](const Idle& idle) { return idle.id == id; });
    if (it == m_idle.end())
        return;
    const Idle idle = *it;
    m_idle.erase(it);
    if (!idle.socket && idle.requestOnConnect)
        settleSoon();
    idle.closeTimer->deleteLater();
    if (idle.connector) {
        idle.connector->disconnect(this);
        idle.connector->deleteLater(); // its attempts with it
    }
    if (idle.socket) {
        idle.socket->disconnect(this);
        idle.socket->abort();
        idle.socket->deleteLater();
    }
}

std::optional<StreamPreparer::Kept> StreamPreparer::takePlaylist(const QUrl& address) {
    const auto it = m_playlists.find(address);
    if (it == m_playlists.end() || !isPlaylist(it->second.kept.info.kind))
        return std::nullopt;
    if (m_clock.elapsed() - it->second.at >= m_limits.playlistKeepMs) {
        m_playlists.erase(it);
        return std::nullopt;
    }
    Kept kept = it->second.kept;
    if (!m_fetch && m_clock.elapsed() - it->second.at >= m_limits.revalidateAfterMs)
        fetchPlaylist(address, false); // revalidated for the next tune
    return kept;
}

QTcpSocket* StreamPreparer::takeConnection(const QUrl& url, bool& requested) {
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return nullptr;
    const QString endpoint = endpointOf(url);
    // A connection that asked for this very stream first, then any unused one to its host.
    for (const bool early : {true, false}) {
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
            QTcpSocket* socket = it->socket;
            if (!socket || socket->state() != QAbstractSocket::ConnectedState || it->requested != early ||
                (early ? it->stream != url : endpointOf(it->stream) != endpoint))
                continue;
            requested = early;
            it->closeTimer->deleteLater();
            m_idle.erase(it);
            socket->disconnect(this);
            socket->setParent(nullptr);
            if (!early)
                closeConnecting(url);
            keepSpareSoon();
            return socket;
        }
    }
    return nullptr;
}

// On a slow link the tune can come while the press's connection for its stream is still
// connecting: the tune asks on a connection already open instead, and the one connecting,
// which has asked nothing, is let go (no second listener).
void StreamPreparer::closeConnecting(const QUrl& url) {
    std::vector<quint64> slower;
    for (const Idle& idle : m_idle) {
        if (asksOnConnect(idle, url))
            slower.push_back(idle.id);
    }
    for (const quint64 id : slower)
        closeIdle(id);
}

// A connected connection to `endpoint` with nothing asked on it, taken out of the open ones.
QTcpSocket* StreamPreparer::takeUnused(const QString& endpoint) {
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
        QTcpSocket* socket = it->socket;
        if (!socket || it->requested || socket->state() != QAbstractSocket::ConnectedState ||
            endpointOf(it->stream) != endpoint)
            continue;
        it->closeTimer->deleteLater();
        m_idle.erase(it);
        socket->disconnect(this);
        keepSpareSoon();
        return socket;
    }
    return nullptr;
}

} // namespace tunivox
