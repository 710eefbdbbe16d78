// Gets a station ready before the user has finished asking for it (see TuneIntent in the
// app): its playlist fetched and kept by address for a little while, and a connection to
// its stream's host opened without a request on it. A connection that carries no request is
// not a listener to the relay; it is closed unused well before the relay's own timeout for
// a request's headers (Icecast's is 15 s). The tune that follows takes both from here, so
// that its stream request goes out at once on the open connection. While a tune may come
// (standBy), one spare connection to the relay is kept open the same way.
//
// Lives on the HTTP reader's thread with its sockets; nothing of it runs on the GUI thread.
#pragma once

#include "player/core/StreamFetcher.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <map>
#include <optional>

class QTcpSocket;

namespace tunivox {

namespace net {
class HostConnector;
class HttpConnection;
} // namespace net

class StreamPreparer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        // An open connection unused this long is closed: before the relay's header
        // timeout, so that the relay never closes it with a request on its way.
        int idleCloseMs = 10000;
        int maxConnections = 2; // open and unused at once
        int playlistKeepMs = 30000;
        int revalidateAfterMs = 10000; // a kept playlist this old is fetched again once used
        int maxPlaylistBytes = 256 * 1024;
        int fetchTimeoutMs = 5000;
        // A stream asked for early and not tuned is left this long after its request: past
        // the longest double-click (Qt's interval is 400 ms by default).
        int earlyHoldMs = 700;
        int earlyAnswerBytes = 256 * 1024; // of its answer held unread until the tune
        // Icecast times a listener from its connection, not from its request: a stream asked
        // for early (no tune may follow) goes only on a connection opened less than this
        // before, so that a press with no tune, with earlyHoldMs, is a listener of under a
        // second (Icecast logs 0 or 1 s).
        int earlyOnYoungerThanMs = 250;
    };

    explicit StreamPreparer(QObject* parent = nullptr);
    ~StreamPreparer() override;
    void setLimits(const Limits& limits) { m_limits = limits; }

    // Gets `address` ready; a preparation still under way is dropped. `requestEarly`: the
    // stream itself is asked for at once (a double-click's first press, whose second press
    // follows within a fraction of a second): the relay's own time to answer a new listener
    // then passes before the tune; if no tune takes it, it is left within earlyHoldMs.
    void prepare(const QUrl& address, bool requestEarly = false);
    // The user has moved on: the fetch under way is stopped, unused connections closed
    // (a spare kept by standBy stays: it serves whichever station comes next).
    void drop();
    // Keeps one connection to `host`'s server open and unused for the next `forMs`: opened
    // now, opened again when one is taken or closed unused. The preparation's first fetch
    // then starts without a connect, which on a slow link is a round trip of its own.
    void standBy(const QUrl& host, int forMs);

    // The playlist answer kept for `address`, while it is fresh; one used after
    // revalidateAfterMs is fetched again in the background, so that the next tune finds it
    // current.
    struct Kept {
        ResponseInfo info;
        QByteArray body;
    };
    std::optional<Kept> takePlaylist(const QUrl& address);
    // A connected connection for `url`, handed over to the caller (who becomes its parent),
    // or null: one that has asked for `url` already (`requested`; its answer waits in it), or
    // an unused one to its host and port.
    QTcpSocket* takeConnection(const QUrl& url, bool& requested);
    int openConnections() const { return static_cast<int>(m_idle.size()); }
    // Getting `url` ready is under way and brings it soon: its playlist is being fetched, or
    // a connection that will ask for it is connecting. A tune of it waits for settled()
    // rather than asking a second time.
    bool underWay(const QUrl& url) const;

signals:
    // A connection for `address`'s stream is open and waits (for the trace and the tests).
    void ready(QUrl address);
    // What was under way has come, or failed, or was let go (see underWay).
    void settled();

private:
    struct Fetch;
    struct Idle {
        quint64 id;
        net::HostConnector* connector; // a child, while connecting
        QTcpSocket* socket;            // a child, once connected
        QTimer* closeTimer;            // a child
        QUrl stream;                   // what it is for (a spare: its server's base)
        QUrl prepared;                 // the preparation it serves, told by ready(); or none
        bool spare;                    // kept by standBy, outliving drop()
        bool requested;                // the stream asked for on it already
        bool requestOnConnect;         // the stream is asked for once it connects
        qint64 openedAt;
    };
    void fetchPlaylist(const QUrl& address, bool thenConnect);
    void onFetchReadable();
    void finishFetch();
    void stopFetch();
    void connectFor(const QUrl& address, const QUrl& stream);
    void openConnection(const QUrl& stream, const QUrl& prepared, bool spare, bool requestOnConnect);
    void onConnected(quint64 id, QTcpSocket* socket);
    QTcpSocket* takeUnused(const QString& endpoint);
    void makeRoom();
    void closeConnecting(const QUrl& url);
    void keepSpare();
    void keepSpareSoon();
    void later(bool& queued, void (StreamPreparer::*what)());
    Idle* findIdle(quint64 id);
    void sendEarly(Idle& idle);
    void closeIdle(quint64 id);
    static QString endpointOf(const QUrl& url);
    static bool asksOnConnect(const Idle& idle, const QUrl& url);
    bool hasUnused(const QString& endpoint) const;

    Limits m_limits;
    QElapsedTimer m_clock;
    struct KeptAt {
        Kept kept;
        qint64 at;
    };
    std::map<QUrl, KeptAt> m_playlists;
    std::unique_ptr<Fetch> m_fetch;
    bool m_early = false;    // the current preparation asks for the stream itself
    std::deque<Idle> m_idle; // oldest first
    quint64 m_lastIdleId = 0;
    QUrl m_standByHost;         // the server a spare connection is kept to
    qint64 m_standByUntil = -1; // on m_clock
    bool m_spareQueued = false;
    bool m_settledQueued = false;
    void settleSoon();
};

} // namespace tunivox
