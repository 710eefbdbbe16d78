// The player's fetcher: see HttpReader.h. Runs entirely on the reader's thread: its sockets,
// timers and the HTTP answer reader all live there.
#include "player/HttpReader.h"

#include "platform/WebAddress.h"
#include "player/core/HttpRequest.h"
#include "player/core/HttpResponseParser.h"
#include "player/core/IcyMetadata.h"
#include "player/core/PlayerTrace.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <utility>
#include <vector>

namespace tunivox {

namespace {

constexpr int kSniffBytes = 4096;      // what the recogniser looks at
constexpr int kEarlySniffBytes = 1024; // enough to tell media that says what it is
constexpr int kSniffWaitMs = 300;      // a slow answer is recognised on what came so far
constexpr int kProofWaitMs = 20;       // for the rest of a media frame that proves the type
constexpr int kMaxPlaylistBytes = 4 << 20;
constexpr qint64 kReadBufferBytes = 256 * 1024; // TCP holds back the rest while the feed is full
constexpr int kMaxRedirects = 5;
// Once audio flows and the player is well ahead of the sound (the server sent a burst of
// recent audio on connecting, as Icecast does), what came is handed on every kPaceMs: a
// stream then costs a few hand-overs a second instead of one per TCP segment. A stream
// without that head start is handed on as it comes, since any wait would be heard.
constexpr int kPaceMs = 200;
constexpr qint64 kRateFromMs = 1000; // the stream's rate is measured from here on (after a burst)
constexpr qint64 kRateOverMs = 1000; // ... over at least this long
constexpr qint64 kMinLeadMs = 3 * kPaceMs;

QString textOf(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    if (text.contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(bytes);
    return text.trimmed();
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

struct HttpReader::Job {
    enum class Phase { Headers, Sniffing, Media, Playlist };

    quint64 id = 0;
    QUrl url;     // as asked for
    QUrl current; // after redirects
    int redirects = 0;
    QTcpSocket* socket = nullptr; // a child of the reader
    HttpResponseParser parser;
    bool ended = false; // the server closed the connection
    std::shared_ptr<StreamFeed> feed;
    Phase phase = Phase::Headers;
    ResponseInfo info;
    bool dead = false;
    bool throttled = false;
    bool stopped = false; // the socket may have stopped reading: parked, or its buffer was full
    bool gotData = false;
    qint64 lastActivity = 0; // m_clock time
    // How far ahead of real time the body came, for pacing: bytes since the first, and
    // bytes and time when the rate measure starts.
    qint64 firstBytesAt = -1;
    qint64 received = 0;
    qint64 rateFromAt = -1;
    qint64 rateFromBytes = 0;
    QTimer stallTimer;    // checks lastActivity; not restarted for every piece
    QTimer deadlineTimer; // the answer's whole time until it is known as media, or a playlist is whole
    QTimer sniffTimer;
    QTimer paceTimer;

    QByteArray head;                                            // first audio bytes, for recognising
    std::vector<std::pair<qsizetype, QByteArray>> headMetadata; // metadata met while recognising
    QByteArray body;                                            // a playlist

    IcyDeinterleaver icy{0}; // the answer's own metadata interval once its headers are in
};

HttpReader::HttpReader(QObject* parent) : StreamFetcher(parent), m_preparer(new StreamPreparer(this)) {
    m_clock.start();
}

void HttpReader::prepare(const QUrl& url, bool requestEarly) {
    m_preparer->prepare(url, requestEarly);
}

void HttpReader::dropPreparation() {
    m_preparer->drop();
}

HttpReader::~HttpReader() {
    cancelAll();
}

void HttpReader::cancelAll() {
    for (auto& [id, job] : m_jobs)
        drop(id);
    m_jobs.clear();
}

HttpReader::Job* HttpReader::find(quint64 id) {
    auto it = m_jobs.find(id);
    return it == m_jobs.end() || it->second->dead ? nullptr : it->second.get();
}

void HttpReader::open(quint64 id, const QUrl& url, std::shared_ptr<StreamFeed> feed) {
    auto job = std::make_unique<Job>();
    job->id = id;
    job->url = url;
    job->feed = std::move(feed);
    job->info.url = url;
    Job& j = *job;
    m_jobs.insert_or_assign(id, std::move(job));

    if (!isFetchable(url)) {
        fail(id, tr("Not a web address: %1").arg(url.toDisplayString()));
        return;
    }
    if (auto kept = m_preparer->takePlaylist(url)) {
        // Fetched a moment ago while the user pointed at it: the tune goes on from there.
        trace::event("http-playlist-prepared");
        emit recognised(id, kept->info);
        emit playlistFetched(id, kept->body, kept->info.url);
        drop(id);
        return;
    }
    j.stallTimer.setSingleShot(true);
    j.deadlineTimer.setSingleShot(true);
    j.sniffTimer.setSingleShot(true);
    j.paceTimer.setSingleShot(true);
    j.paceTimer.setInterval(kPaceMs);
    connect(&j.stallTimer, &QTimer::timeout, this, [this, id] { onStallCheck(id); });
    connect(&j.deadlineTimer, &QTimer::timeout, this, [this, id] { onDeadline(id); });
    connect(&j.sniffTimer, &QTimer::timeout, this, [this, id] {
        if (Job* job = find(id); job && job->phase == Job::Phase::Sniffing)
            decide(*job);
    });
    connect(&j.paceTimer, &QTimer::timeout, this, [this, id] {
        if (Job* job = find(id))
            openUp(*job); // readyRead follows when bytes came meanwhile
    });
    j.lastActivity = m_clock.elapsed();
    j.stallTimer.start(kTimeoutMs);
    j.deadlineTimer.start(kTimeoutMs);
    connectTo(j, url);
}

// Opens a connection for `url` and asks for it, replacing the job's connection if any.
void HttpReader::connectTo(Job& job, const QUrl& url) {
    if (job.socket) {
        job.socket->disconnect(this);
        job.socket->abort();
        job.socket->deleteLater();
        job.socket = nullptr;
    }
    job.parser.reset();
    job.ended = false;
    job.current = url;
    const bool secure = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (secure && !QSslSocket::supportsSsl()) {
        fail(job.id, tr("Cannot fetch %1: %2").arg(job.url.toDisplayString(), tr("no TLS support")));
        return;
    }
    bool requested = false;
    QTcpSocket* prepared = secure ? nullptr : m_preparer->takeConnection(url, requested);
    QTcpSocket* socket = prepared ? prepared : secure ? new QSslSocket(this) : new QTcpSocket(this);
    socket->setParent(this);
    job.socket = socket;
    socket->setReadBufferSize(kReadBufferBytes);
    const quint64 id = job.id;
    const QByteArray request = httpGetRequest(url);
    const auto send = [socket, request] {
        socket->write(request);
        trace::event("http-request");
    };
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { onReadable(id); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, id](QAbstractSocket::SocketError error) { onSocketError(id, error); });
    if (secure) {
        auto* ssl = static_cast<QSslSocket*>(socket);
        connect(ssl, &QSslSocket::encrypted, this, send);
        ssl->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
    } else if (prepared && requested) {
        // Asked for at the first press: what has come of the answer waits in the socket.
        trace::event("http-early-answer");
        QMetaObject::invokeMethod(
            this, [this, id] { onReadable(id); }, Qt::QueuedConnection);
    } else if (prepared) {
        trace::event("http-prepared-connection");
        send(); // the connection is open already: the request goes out at once
    } else {
        connect(socket, &QTcpSocket::connected, this, send);
        socket->connectToHost(url.host(), static_cast<quint16>(url.port(80)));
    }
}

void HttpReader::cancel(quint64 id) {
    drop(id);
}

void HttpReader::resume(quint64 id) {
    Job* job = find(id);
    if (!job || !job->throttled)
        return;
    job->throttled = false;
    job->lastActivity = m_clock.elapsed();
    job->stallTimer.start(kTimeoutMs);
    trace::event("http-resumed");
    pump(*job);
}

void HttpReader::onReadable(quint64 id) {
    Job* job = find(id);
    if (!job)
        return;
    job->lastActivity = m_clock.elapsed();
    if (job->throttled || job->paceTimer.isActive())
        return; // left in the socket; TCP holds the server back once its buffer is full
    pump(*job);
}

// Whether the bytes so far are more than kMinLeadMs ahead of real time, at the rate the
// stream has been coming since kRateFromMs: if so, the sound does not hear a pause.
bool HttpReader::wellAhead(const Job& job) const {
    const qint64 now = m_clock.elapsed();
    if (job.rateFromAt < 0 || now - job.rateFromAt < kRateOverMs)
        return false;
    const double bytesPerMs = double(job.received - job.rateFromBytes) / double(now - job.rateFromAt);
    if (bytesPerMs <= 0)
        return false;
    const double leadMs = double(job.received) / bytesPerMs - double(now - job.firstBytesAt);
    return leadMs >= kMinLeadMs;
}

// While audio flows, the socket is parked between hand-overs: its read buffer is limited to
// the one byte it holds back, so it stops reading (and waking this thread) until unparked.
// Only a body that ends with the connection is parked, so the byte held back never is the
// last one of an answer.
bool HttpReader::parkable(const Job& job) const {
    return job.phase == Job::Phase::Media && !job.ended && job.info.live && !job.parser.chunked() &&
           !job.parser.contentLength();
}

void HttpReader::park(Job& job) {
    job.stopped = true;
    job.socket->setReadBufferSize(1);
    job.paceTimer.start();
}

// Lets the socket read again: after parking, or when its buffer was full (it stops reading
// then and only looks again when its buffer size is set).
void HttpReader::openUp(Job& job) {
    job.stopped = false;
    job.socket->setReadBufferSize(0);
    job.socket->setReadBufferSize(kReadBufferBytes);
}

// Takes what the connection has for the job, as far as the feed lets it.
void HttpReader::pump(Job& job) {
    job.paceTimer.stop();
    while (!job.dead && !job.throttled && job.socket) {
        QTcpSocket* socket = job.socket;
        const qint64 available = socket->bytesAvailable();
        if (available >= kReadBufferBytes)
            job.stopped = true;
        const qint64 take = available - (parkable(job) ? 1 : 0);
        if (take <= 0)
            break;
        QByteArray body;
        job.parser.feed(socket->read(std::min(take, kReadBufferBytes)), body);
        if (job.parser.failed()) {
            fail(job.id, tr("Cannot fetch %1: %2").arg(job.url.toDisplayString(), job.parser.error()));
            return;
        }
        if (job.phase == Job::Phase::Headers && job.parser.headersDone()) {
            onHeaders(job);
            if (job.dead || job.socket != socket)
                return; // failed, or redirected to a new connection
        }
        if (!body.isEmpty()) {
            const qint64 now = m_clock.elapsed();
            if (job.firstBytesAt < 0)
                job.firstBytesAt = now;
            if (job.rateFromAt < 0 && now - job.firstBytesAt >= kRateFromMs) {
                job.rateFromAt = now;
                job.rateFromBytes = job.received;
            }
            job.received += body.size();
            takeBody(job, body);
        }
        if (!job.dead && job.parser.done()) {
            complete(job);
            return;
        }
    }
    if (job.dead)
        return;
    if (job.throttled) {
        job.stallTimer.stop(); // we are the slow side now, not the server
        trace::event("http-held");
    } else if (parkable(job) && wellAhead(job)) {
        park(job);
    } else if (job.ended && job.socket->bytesAvailable() == 0) {
        job.parser.feedEnd();
        if (job.parser.done())
            complete(job);
        else
            fail(job.id, tr("%1 closed the connection").arg(hostOf(job.url)));
    } else if (job.stopped) {
        openUp(job);
    }
}

void HttpReader::onSocketError(quint64 id, int error) {
    Job* job = find(id);
    if (!job)
        return;
    QString reason;
    switch (static_cast<QAbstractSocket::SocketError>(error)) {
    case QAbstractSocket::RemoteHostClosedError:
        // The end of the answer, when it is delimited by the connection's end; what is
        // still buffered is taken first (later, if the feed is full).
        job->ended = true;
        if (!job->throttled)
            pump(*job);
        return;
    case QAbstractSocket::ConnectionRefusedError:
        reason = tr("Cannot connect to %1: connection refused").arg(hostOf(job->url));
        break;
    case QAbstractSocket::HostNotFoundError:
        reason = tr("Cannot find the server %1").arg(hostOf(job->url));
        break;
    case QAbstractSocket::SocketTimeoutError:
        reason = tr("No answer from %1 within %2 s").arg(hostOf(job->url)).arg(kTimeoutMs / 1000);
        break;
    default:
        reason = tr("Cannot fetch %1: %2").arg(job->url.toDisplayString(), job->socket->errorString());
    }
    fail(id, reason);
}

// The stall bound, checked lazily: a timer per job that only looks at when bytes last came.
void HttpReader::onStallCheck(quint64 id) {
    Job* job = find(id);
    if (!job || job->throttled)
        return;
    const qint64 idle = m_clock.elapsed() - job->lastActivity;
    if (idle < kTimeoutMs) {
        job->stallTimer.start(static_cast<int>(kTimeoutMs - idle));
        return;
    }
    fail(id, job->gotData ? tr("The stream from %1 stalled").arg(hostOf(job->url))
                          : tr("No answer from %1 within %2 s").arg(hostOf(job->url)).arg(kTimeoutMs / 1000));
}

// A server that sends a byte now and then never stalls, yet must not hold the player:
// the answer has to be known, and a playlist whole, within a bound of its own.
void HttpReader::onDeadline(quint64 id) {
    Job* job = find(id);
    if (!job)
        return;
    if (job->phase == Job::Phase::Playlist)
        fail(id, tr("The playlist at %1 did not arrive within %2 s")
                     .arg(job->info.url.toDisplayString())
                     .arg(kPlaylistDeadlineMs / 1000));
    else if (job->phase != Job::Phase::Media)
        fail(id, tr("No answer from %1 within %2 s").arg(hostOf(job->url)).arg(kTimeoutMs / 1000));
}

void HttpReader::onHeaders(Job& job) {
    const HttpResponseParser& parser = job.parser;
    const int status = parser.status();
    if (isRedirect(status) && parser.hasHeader("Location")) {
        const QUrl to = job.current.resolved(QUrl::fromEncoded(parser.header("Location").trimmed()));
        trace::event(QStringLiteral("redirect %1").arg(to.toString()));
        const bool lessSafe =
            job.current.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https");
        if (!isFetchable(to) || lessSafe) {
            fail(job.id, tr("Refused a redirect to %1").arg(to.toDisplayString()));
        } else if (++job.redirects > kMaxRedirects) {
            fail(job.id, tr("Too many redirects at %1").arg(job.url.toDisplayString()));
        } else {
            connectTo(job, to);
        }
        return;
    }
    if (status >= 300) {
        fail(job.id,
             tr("%1 answered %2 %3").arg(hostOf(job.url)).arg(status).arg(textOf(parser.reason()).left(60)),
             status);
        return;
    }
    job.info.url = job.current;
    job.info.contentType = parser.header("Content-Type");
    qint64 metaInt = parser.header("icy-metaint").trimmed().toLongLong();
    if (metaInt < 0 || metaInt > (1 << 20))
        metaInt = 0;
    job.icy = IcyDeinterleaver(static_cast<int>(metaInt));
    const bool icy = parser.hasHeader("icy-metaint") || parser.hasHeader("icy-name");
    job.info.live = icy || !parser.contentLength();
    static const char* const kIcyHeaders[] = {"icy-name", "icy-genre", "icy-url", "icy-description",
                                              "icy-br"};
    for (const auto& [name, value] : parser.headers()) {
        for (const char* wanted : kIcyHeaders) {
            if (name.compare(wanted, Qt::CaseInsensitive) == 0)
                job.info.icyHeaders.set(QString::fromLatin1(name), decodeIcyText(value).trimmed());
        }
    }
    job.phase = Job::Phase::Sniffing;
    trace::event(
        QStringLiteral("http-headers %1 %2").arg(status).arg(QString::fromLatin1(job.info.contentType)));
    if (job.feed)
        job.feed->expectContentType(job.info.contentType);
}

// Body bytes: audio with ICY metadata blocks between, taken apart however the pieces fall.
void HttpReader::takeBody(Job& job, const QByteArray& chunk) {
    if (!job.gotData) {
        job.gotData = true;
        trace::event("http-first-bytes");
    }
    // The audio between two metadata blocks goes on in one piece: a short metadata interval
    // (one byte, at worst, each byte followed by an empty block) must not make every byte a
    // buffer of its own, which the decoder falls behind and the heap fragments on.
    QByteArray audio;
    const auto handOnAudio = [&] {
        if (!audio.isEmpty())
            takeAudio(job, std::exchange(audio, QByteArray()));
        return !job.dead;
    };
    job.icy.split(
        chunk,
        [&](qsizetype from, qsizetype length) {
            if (length == chunk.size())
                audio = chunk; // the whole chunk is audio: shared, not copied
            else
                audio.append(chunk.constData() + from, length);
            return true;
        },
        [&](const QByteArray& block) {
            if (!handOnAudio())
                return false;
            takeMetadata(job, block);
            return !job.dead;
        });
    if (!job.dead)
        handOnAudio();
}

void HttpReader::takeAudio(Job& job, const QByteArray& bytes) {
    switch (job.phase) {
    case Job::Phase::Headers:
    case Job::Phase::Sniffing:
        job.head += bytes;
        if (job.head.size() >= kSniffBytes) {
            decide(job);
        } else if (job.head.size() >= kEarlySniffBytes &&
                   sniffPayload(job.info.contentType, job.head) == PayloadKind::Media) {
            // Media is decided at once, unless the next bytes may prove its type and so spare
            // the decoder its own search; they come in the same server turn, or not soon.
            if (!decoderCapsMayFollow(job.head))
                decide(job);
            else if (!job.sniffTimer.isActive() || job.sniffTimer.remainingTime() > kProofWaitMs)
                job.sniffTimer.start(kProofWaitMs);
        } else if (!job.sniffTimer.isActive()) {
            job.sniffTimer.start(kSniffWaitMs);
        }
        break;
    case Job::Phase::Media:
        if (!job.feed->push(bytes))
            job.throttled = true;
        break;
    case Job::Phase::Playlist:
        job.body += bytes;
        if (job.body.size() > kMaxPlaylistBytes)
            fail(job.id, tr("The playlist at %1 is too large").arg(job.url.toDisplayString()));
        break;
    }
}

void HttpReader::takeMetadata(Job& job, const QByteArray& block) {
    if (job.phase == Job::Phase::Media)
        job.feed->pushIcyMetadata(block);
    else if (job.phase == Job::Phase::Sniffing || job.phase == Job::Phase::Headers)
        job.headMetadata.emplace_back(job.head.size(), block);
}

// Recognises the answer from what has come so far. Returns false when the job ended.
bool HttpReader::decide(Job& job) {
    job.sniffTimer.stop();
    if (job.head.isEmpty()) {
        fail(job.id, tr("%1 sent nothing").arg(hostOf(job.url)));
        return false;
    }
    job.info.kind = sniffPayload(job.info.contentType, job.head.left(kSniffBytes));
    trace::event(QStringLiteral("recognised %1").arg(static_cast<int>(job.info.kind)));
    switch (job.info.kind) {
    case PayloadKind::Unknown:
        fail(job.id, tr("%1 is neither a playlist nor audio").arg(job.info.url.toDisplayString()));
        return false;
    case PayloadKind::Refused:
        fail(job.id, tr("%1 is not a playlist the player can read").arg(job.info.url.toDisplayString()));
        return false;
    case PayloadKind::Hls:
        emit recognised(job.id, job.info);
        drop(job.id);
        return false;
    case PayloadKind::Media: {
        job.phase = Job::Phase::Media;
        job.deadlineTimer.stop(); // from here on only the stall bound holds
        emit recognised(job.id, job.info);
        job.feed->setDecoderCaps(decoderCapsFor(job.head));
        // Hand over what came while recognising, with its metadata in place.
        qsizetype from = 0;
        bool more = true;
        for (const auto& [at, block] : job.headMetadata) {
            if (at > from)
                more = job.feed->push(job.head.mid(from, at - from)) && more;
            job.feed->pushIcyMetadata(block);
            from = at;
        }
        if (from < job.head.size())
            more = job.feed->push(from == 0 ? job.head : job.head.mid(from)) && more;
        job.head.clear();
        job.headMetadata.clear();
        job.throttled = !more;
        return true;
    }
    default: // a playlist
        job.phase = Job::Phase::Playlist;
        job.deadlineTimer.start(kPlaylistDeadlineMs);
        job.body = std::move(job.head);
        job.head.clear();
        emit recognised(job.id, job.info);
        return true;
    }
}

// The answer arrived whole.
void HttpReader::complete(Job& job) {
    if (job.phase == Job::Phase::Headers || job.phase == Job::Phase::Sniffing) {
        if (!decide(job))
            return;
    }
    if (job.phase == Job::Phase::Playlist) {
        emit playlistFetched(job.id, job.body, job.info.url);
    } else {
        job.feed->finish();
        emit finished(job.id);
    }
    trace::event("http-finished");
    drop(job.id);
}

void HttpReader::fail(quint64 id, const QString& reason, int httpStatus) {
    if (!find(id))
        return;
    trace::event(QStringLiteral("http-failed %1").arg(reason));
    emit failed(id, reason, httpStatus);
    drop(id);
}

// Ends a job without a word. Handlers up the stack may still hold the job, so it is only
// marked dead here and removed once control is back in the event loop.
void HttpReader::drop(quint64 id) {
    Job* job = find(id);
    if (!job)
        return;
    job->dead = true;
    job->stallTimer.stop();
    job->deadlineTimer.stop();
    job->sniffTimer.stop();
    job->paceTimer.stop();
    if (job->socket) {
        job->socket->disconnect(this);
        job->socket->abort();
        job->socket->deleteLater();
        job->socket = nullptr;
    }
    QMetaObject::invokeMethod(
        this, [this, id] { m_jobs.erase(id); }, Qt::QueuedConnection);
}

} // namespace tunivox
