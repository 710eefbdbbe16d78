// The player's fetcher: see HttpReader.h. Runs entirely on the reader's thread: its
// connections, timers and the recognising of answers all live there.
//
// The stall race: when a live media answer that has been flowing for kRaceAfterFlowMs
// stops for kStallRaceMs, fresh connections to the same address are started, one every
// kRaceEveryMs while fewer than kMaxContenders wait (a fresh SYN goes out that often, where
// one connection's retries back off to seconds), while the old connection stays open.
// Whichever delivers first is kept: the old one, by sending again; a fresh one, once
// StreamSplice has found where its audio carries on from the old (the server's burst
// overlaps what the feed has: the rest goes on byte for byte; else the gap is gone from the
// server, and it joins at a frame or page). The other connections are closed. The stall
// bound of kTimeoutMs still ends a job that no connection brings back.
//
// The splice goes into the same feed rather than a new pipeline: a stall shorter than the
// audio in hand is then not heard at all (a new pipeline would cut that audio off and
// start the sound again), and there is no pipeline to build; the decoder takes the joined
// bytes as it takes any gap in a stream, and the output keeps the stream on its clock once
// it has run dry (engine/PadProbes.cpp).
#include "player/HttpReader.h"

#include "platform/WebAddress.h"
#include "player/core/AnswerRecogniser.h"
#include "player/core/HandOverPacing.h"
#include "player/core/IcyMetadata.h"
#include "player/core/PlayerTrace.h"
#include "player/core/StreamSplice.h"
#include "player/net/HttpConnection.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tunivox {

namespace {

constexpr int kRaceEveryMs = 250;
constexpr int kMaxContenders = 4;
// How long a stream must have been flowing (since its first bytes, or its last splice)
// for a stall to be raced; and how often one answer may be spliced. A stream that stalls
// again and again so still ends at the stall bound, and the player counts its tries.
constexpr qint64 kRaceAfterFlowMs = 3000;
constexpr int kMaxSplices = 3;
// A fresh connection that has brought no audio by then is closed for a fresher one.
constexpr qint64 kContenderPatienceMs = 1000;

// Connections are closed at once and deleted from the event loop: their own signal may be
// on the stack. They are the reader's children, so that a reader ended with its thread
// takes any still waiting for that with it.
struct CloseConnection {
    void operator()(net::HttpConnection* connection) const {
        connection->disconnect();
        connection->close();
        connection->deleteLater();
    }
};
using ConnectionPtr = std::unique_ptr<net::HttpConnection, CloseConnection>;

StreamSplice::Format spliceFormatOf(const QByteArray& decoderCaps, const QByteArray& contentType) {
    const QByteArray type = decoderCaps.isEmpty() ? contentType.toLower() : decoderCaps;
    if (type.startsWith("audio/ogg") || type.startsWith("application/ogg"))
        return StreamSplice::Format::Ogg;
    if (type.startsWith("audio/mpeg"))
        return StreamSplice::Format::Mpeg;
    return StreamSplice::Format::Other;
}

// The answer's ICY metadata interval; 0 (none) for one out of bounds.
int icyMetaInterval(const HttpResponseParser& answer) {
    const qint64 metaInt = answer.header("icy-metaint").trimmed().toLongLong();
    return metaInt < 0 || metaInt > (1 << 20) ? 0 : static_cast<int>(metaInt);
}

} // namespace

// A fresh connection racing a stalled one.
struct HttpReader::Contender {
    ConnectionPtr connection;
    qint64 startedAt = 0;
    IcyDeinterleaver icy{0};            // its own metadata interval, once its head is in
    std::optional<StreamSplice> splice; // once its head is in
};

struct HttpReader::Job {
    enum class Phase {
        Asking,      // the request is out (or on its way); the answer's head has not come
        Recognising, // the head is in; the first body bytes tell what the answer is
        Media,       // audio, streamed into the feed
        Playlist,    // collected whole
        Over,        // ended; removed once back in the event loop
    };
    enum class Flow {
        Flowing, // bytes go on as they come
        Held,    // the feed is full: nothing is read until it resumes the reader
        Parked,  // between paced hand-overs
    };

    quint64 id = 0;
    QUrl url; // as asked for
    std::shared_ptr<StreamFeed> feed;
    ConnectionPtr connection;
    Phase phase = Phase::Asking;
    Flow flow = Flow::Flowing;
    ResponseInfo info;
    IcyDeinterleaver icy{0}; // the answer's own metadata interval once its headers are in
    AnswerRecogniser recogniser;
    std::optional<PlaylistCollector> playlist;
    HandOverPacing pacing;
    qint64 lastBytesAt = 0;   // m_clock time
    qint64 flowingSince = -1; // the first body bytes, or the last splice
    int splices = 0;
    bool bodyCame = false;
    StreamSplice::Format spliceFormat = StreamSplice::Format::Other;
    QByteArray tail; // the last audio handed on, for a splice
    std::vector<std::unique_ptr<Contender>> contenders;

    QTimer stallTimer;    // checks lastBytesAt; not restarted for every piece
    QTimer deadlineTimer; // the answer's whole time until it is known as media, or a playlist is whole
    QTimer sniffTimer;
    QTimer paceTimer;
    QTimer raceTimer;

    bool racing() const { return raceTimer.isActive(); }
};

HttpReader::HttpReader(QObject* parent) : StreamFetcher(parent), m_preparer(new StreamPreparer(this)) {
    m_clock.start();
    connect(m_preparer, &StreamPreparer::settled, this, &HttpReader::onPreparationSettled);
}

void HttpReader::prepare(const QUrl& url, bool requestEarly) {
    m_preparer->prepare(url, requestEarly);
}

void HttpReader::dropPreparation() {
    m_preparer->drop();
}

void HttpReader::standBy(const QUrl& host, int forMs) {
    m_preparer->standBy(host, forMs);
}

HttpReader::~HttpReader() {
    cancelAll();
}

void HttpReader::cancelAll() {
    m_waiting.clear();
    for (auto& [id, job] : m_jobs)
        drop(id);
    m_jobs.clear();
}

HttpReader::Job* HttpReader::find(quint64 id) {
    auto it = m_jobs.find(id);
    return it == m_jobs.end() || it->second->phase == Job::Phase::Over ? nullptr : it->second.get();
}

// A double-click's second press comes while its first press's preparation is still under
// way on a slow link: the tune waits for it, instead of asking for the playlist or the
// stream a second time behind it.
void HttpReader::open(quint64 id, const QUrl& url, std::shared_ptr<StreamFeed> feed) {
    if (m_preparer->underWay(url)) {
        trace::event("http-waits-for-preparation");
        m_waiting.push_back({id, url, std::move(feed)});
        QTimer::singleShot(kJoinWaitMs, this, [this, id] { stopWaiting(id); });
        return;
    }
    begin(id, url, std::move(feed));
}

void HttpReader::onPreparationSettled() {
    std::vector<quint64> done;
    for (const Waiting& waiting : m_waiting) {
        if (!m_preparer->underWay(waiting.url))
            done.push_back(waiting.id);
    }
    for (const quint64 id : done)
        stopWaiting(id);
}

void HttpReader::stopWaiting(quint64 id) {
    const auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                                 [id](const Waiting& waiting) { return waiting.id == id; });
    if (it == m_waiting.end())
        return;
    Waiting waiting = std::move(*it);
    m_waiting.erase(it);
    begin(waiting.id, waiting.url, std::move(waiting.feed));
}

void HttpReader::begin(quint64 id, const QUrl& url, std::shared_ptr<StreamFeed> feed) {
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
    for (QTimer* timer : {&j.stallTimer, &j.deadlineTimer, &j.sniffTimer, &j.paceTimer})
        timer->setSingleShot(true);
    j.paceTimer.setInterval(HandOverPacing::kPaceMs);
    j.raceTimer.setInterval(kRaceEveryMs);
    connect(&j.stallTimer, &QTimer::timeout, this, [this, id] { onStallCheck(id); });
    connect(&j.deadlineTimer, &QTimer::timeout, this, [this, id] { onDeadline(id); });
    connect(&j.sniffTimer, &QTimer::timeout, this, [this, id] {
        if (Job* job = find(id); job && job->phase == Job::Phase::Recognising)
            decide(*job);
    });
    connect(&j.paceTimer, &QTimer::timeout, this, [this, id] {
        if (Job* job = find(id); job && job->flow == Job::Flow::Parked) {
            job->flow = Job::Flow::Flowing;
            job->connection->openUp(); // readyRead follows when bytes came meanwhile
        }
    });
    connect(&j.raceTimer, &QTimer::timeout, this, [this, id] { raceTick(id); });
    j.lastBytesAt = m_clock.elapsed();
    j.stallTimer.start(kTimeoutMs);
    j.deadlineTimer.start(kTimeoutMs);
    j.connection.reset(new net::HttpConnection(url, this));
    listenToPrimary(id, *j.connection);
    bool requested = false;
    if (QTcpSocket* prepared = m_preparer->takeConnection(url, requested))
        j.connection->startOn(prepared, requested); // opened while the user pointed at it
    else
        j.connection->start();
    if (j.connection->stage() == net::HttpConnection::Stage::Failed)
        fail(id, j.connection->error(), j.connection->failedStatus());
}

// The job's own connection: what it brings is pumped, and its failure is the job's.
void HttpReader::listenToPrimary(quint64 id, net::HttpConnection& connection) {
    connect(&connection, &net::HttpConnection::readable, this, [this, id] { onReadable(id); });
    connect(&connection, &net::HttpConnection::failed, this, [this, id] {
        if (Job* job = find(id))
            fail(id, job->connection->error(), job->connection->failedStatus());
    });
}

void HttpReader::cancel(quint64 id) {
    std::erase_if(m_waiting, [id](const Waiting& waiting) { return waiting.id == id; });
    drop(id);
}

void HttpReader::resume(quint64 id) {
    Job* job = find(id);
    if (!job || job->flow != Job::Flow::Held)
        return;
    job->flow = Job::Flow::Flowing;
    job->lastBytesAt = m_clock.elapsed();
    job->stallTimer.start(kStallRaceMs);
    trace::event("http-resumed");
    pump(*job);
}

void HttpReader::onReadable(quint64 id) {
    Job* job = find(id);
    if (!job)
        return;
    job->lastBytesAt = m_clock.elapsed();
    if (job->racing() && !job->connection->serverClosed()) {
        trace::event("http-stall-over");
        endRace(*job); // the old connection delivered first
    }
    if (job->flow != Job::Flow::Flowing)
        return; // left in the socket; TCP holds the server back once its buffer is full
    pump(*job);
}

// While audio flows, the socket is parked between hand-overs. Only a body that ends with
// the connection is parked, so the byte it holds back never is the last one of an answer.
bool HttpReader::parkable(const Job& job) const {
    const HttpResponseParser& answer = job.connection->answer();
    return job.phase == Job::Phase::Media && job.info.live && !job.connection->serverClosed() &&
           !answer.chunked() && !answer.contentLength();
}

// Takes what the connection has for the job, as far as the feed lets it.
void HttpReader::pump(Job& job) {
    job.paceTimer.stop();
    if (job.flow == Job::Flow::Parked)
        job.flow = Job::Flow::Flowing;
    while (job.phase != Job::Phase::Over && job.flow == Job::Flow::Flowing) {
        net::HttpConnection* connection = job.connection.get();
        const std::optional<net::HttpConnection::Piece> piece = connection->pull(parkable(job) ? 1 : 0);
        if (connection->stage() == net::HttpConnection::Stage::Failed) {
            fail(job.id, connection->error(), connection->failedStatus());
            return;
        }
        if (!piece)
            break;
        if (piece->headers) {
            onHeaders(job);
            if (job.phase == Job::Phase::Over)
                return;
        }
        if (!piece->body.isEmpty()) {
            if (job.flowingSince < 0)
                job.flowingSince = m_clock.elapsed();
            job.pacing.received(m_clock.elapsed(), piece->body.size());
            takeBody(job, piece->body);
        }
        if (job.phase != Job::Phase::Over && connection->answer().done()) {
            complete(job);
            return;
        }
    }
    if (job.phase == Job::Phase::Over)
        return;
    net::HttpConnection& connection = *job.connection;
    if (job.flow == Job::Flow::Held) {
        job.stallTimer.stop(); // we are the slow side now, not the server
        trace::event("http-held");
    } else if (parkable(job) && job.pacing.wellAhead(m_clock.elapsed())) {
        job.flow = Job::Flow::Parked;
        connection.park();
        job.paceTimer.start();
    } else if (connection.serverClosed() && connection.waiting() == 0) {
        if (connection.endsWhole())
            complete(job);
        else
            fail(job.id, tr("%1 closed the connection").arg(hostOf(job.url)));
    } else if (connection.stoppedReading()) {
        connection.openUp();
    }
}

// The stall bounds, checked lazily: a timer per job that only looks at when bytes last came.
void HttpReader::onStallCheck(quint64 id) {
    Job* job = find(id);
    if (!job || job->flow == Job::Flow::Held)
        return;
    const qint64 idle = m_clock.elapsed() - job->lastBytesAt;
    // A fresh connection whose answer has begun is given the time to bring its audio.
    const bool answerComing =
        std::any_of(job->contenders.begin(), job->contenders.end(),
                    [](const auto& contender) { return contender->splice.has_value(); });
    if (idle >= kTimeoutMs && answerComing && idle < kTimeoutMs + kContenderPatienceMs) {
        job->stallTimer.start(static_cast<int>(kTimeoutMs + kContenderPatienceMs - idle));
        return;
    }
    if (idle >= kTimeoutMs) {
        fail(id, job->bodyCame ? tr("The stream from %1 stalled").arg(hostOf(job->url)) : noAnswer(*job));
        return;
    }
    // Only a stream that has been flowing is raced: one that sends a moment and stops is
    // left to the stall bound, and so to the player's count of tries.
    const bool raceable = job->phase == Job::Phase::Media && job->info.live && job->splices < kMaxSplices &&
                          job->flowingSince >= 0 && job->lastBytesAt - job->flowingSince >= kRaceAfterFlowMs;
    if (raceable && idle >= kStallRaceMs && !job->racing()) {
        trace::event(QStringLiteral("http-stall-race %1").arg(idle));
        // The byte a parked socket holds back goes on now, so that the old stream's end,
        // which a fresh one is joined to, is all in the feed.
        if (const auto held = job->connection->pull(0); held && !held->body.isEmpty()) {
            takeBody(*job, held->body);
            if (!find(id))
                return;
        }
        job->raceTimer.start();
        startContender(*job);
    }
    // A live stream is looked at again soon: by then it may have flowed long enough.
    const bool live = job->phase == Job::Phase::Media && job->info.live;
    const qint64 next =
        live && !job->racing() ? std::max<qint64>(kStallRaceMs - idle, kRaceEveryMs) : kTimeoutMs - idle;
    job->stallTimer.start(static_cast<int>(std::max<qint64>(1, std::min<qint64>(next, kTimeoutMs - idle))));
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
        fail(id, noAnswer(*job));
}

// Why an answer that is not known within kTimeoutMs failed: its host still being looked up, or no answer.
QString HttpReader::noAnswer(const Job& job) const {
    return (job.connection->findingHost() ? tr("Cannot find the server %1 within %2 s")
                                          : tr("No answer from %1 within %2 s"))
        .arg(hostOf(job.url))
        .arg(kTimeoutMs / 1000);
}

void HttpReader::onHeaders(Job& job) {
    const HttpResponseParser& answer = job.connection->answer();
    job.info.url = job.connection->url();
    job.info.contentType = answer.header("Content-Type");
    job.icy = IcyDeinterleaver(icyMetaInterval(answer));
    const bool icy = answer.hasHeader("icy-metaint") || answer.hasHeader("icy-name");
    job.info.live = icy || !answer.contentLength();
    static const char* const kIcyHeaders[] = {"icy-name", "icy-genre", "icy-url", "icy-description",
                                              "icy-br"};
    for (const auto& [name, value] : answer.headers()) {
        for (const char* wanted : kIcyHeaders) {
            if (name.compare(wanted, Qt::CaseInsensitive) == 0)
                job.info.icyHeaders.set(QString::fromLatin1(name), decodeIcyText(value).trimmed());
        }
    }
    job.phase = Job::Phase::Recognising;
    job.recogniser = AnswerRecogniser(job.info.contentType);
    trace::event(QStringLiteral("http-headers %1 %2")
                     .arg(answer.status())
                     .arg(QString::fromLatin1(job.info.contentType)));
    if (job.feed)
        job.feed->expectContentType(job.info.contentType);
}

// Body bytes: audio with ICY metadata blocks between, taken apart however the pieces fall.
void HttpReader::takeBody(Job& job, const QByteArray& chunk) {
    if (!job.bodyCame) {
        job.bodyCame = true;
        trace::event("http-first-bytes");
    }
    // The audio between two metadata blocks goes on in one piece: a short metadata interval
    // (one byte, at worst, each byte followed by an empty block) must not make every byte a
    // buffer of its own, which the decoder falls behind and the heap fragments on.
    QByteArray audio;
    const auto handOnAudio = [&] {
        if (!audio.isEmpty())
            takeAudio(job, std::exchange(audio, QByteArray()));
        return job.phase != Job::Phase::Over;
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
            return job.phase != Job::Phase::Over;
        });
    if (job.phase != Job::Phase::Over)
        handOnAudio();
}

void HttpReader::takeAudio(Job& job, const QByteArray& bytes) {
    switch (job.phase) {
    case Job::Phase::Asking:
    case Job::Phase::Recognising: {
        const AnswerRecogniser::Step step = job.recogniser.addAudio(bytes);
        if (step.decideNow)
            decide(job);
        else if (!job.sniffTimer.isActive() || (step.shorten && job.sniffTimer.remainingTime() > step.waitMs))
            job.sniffTimer.start(step.waitMs);
        break;
    }
    case Job::Phase::Media:
        handOver(job, bytes);
        break;
    case Job::Phase::Playlist:
        if (!job.playlist->add(bytes))
            fail(job.id, tr("The playlist at %1 is too large").arg(job.url.toDisplayString()));
        break;
    case Job::Phase::Over:
        break;
    }
}

void HttpReader::takeMetadata(Job& job, const QByteArray& block) {
    if (job.phase == Job::Phase::Media)
        job.feed->pushIcyMetadata(block);
    else if (job.phase == Job::Phase::Recognising || job.phase == Job::Phase::Asking)
        job.recogniser.addMetadata(block);
}

void HttpReader::handOver(Job& job, const QByteArray& audio) {
    if (audio.isEmpty())
        return;
    if (job.info.live) {
        job.tail += audio;
        if (job.tail.size() > 2 * StreamSplice::kTailBytes)
            job.tail = job.tail.right(StreamSplice::kTailBytes);
    }
    if (!job.feed->push(audio))
        job.flow = Job::Flow::Held;
}

// Recognises the answer from what has come so far. Returns false when the job ended.
bool HttpReader::decide(Job& job) {
    job.sniffTimer.stop();
    if (job.recogniser.isEmpty()) {
        fail(job.id, tr("%1 sent nothing").arg(hostOf(job.url)));
        return false;
    }
    job.info.kind = job.recogniser.kind();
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
        job.deadlineTimer.stop(); // from here on only the stall bounds hold
        if (job.info.live)
            job.stallTimer.start(kStallRaceMs);
        emit recognised(job.id, job.info);
        const QByteArray caps = job.recogniser.decoderCaps();
        job.spliceFormat = spliceFormatOf(caps, job.info.contentType);
        job.feed->setDecoderCaps(caps);
        // Hand over what came while recognising, with its metadata in place.
        const QByteArray head = job.recogniser.head();
        qsizetype from = 0;
        for (const auto& [at, block] : job.recogniser.metadata()) {
            if (at > from)
                handOver(job, head.mid(from, at - from));
            job.feed->pushIcyMetadata(block);
            from = at;
        }
        if (from < head.size())
            handOver(job, from == 0 ? head : head.mid(from));
        job.recogniser = AnswerRecogniser();
        return true;
    }
    default: // a playlist
        job.phase = Job::Phase::Playlist;
        job.deadlineTimer.start(kPlaylistDeadlineMs);
        job.playlist.emplace(job.recogniser.takeHead());
        emit recognised(job.id, job.info);
        return true;
    }
}

// The answer arrived whole.
void HttpReader::complete(Job& job) {
    if (job.phase == Job::Phase::Asking || job.phase == Job::Phase::Recognising) {
        if (!decide(job))
            return;
    }
    if (job.phase == Job::Phase::Playlist) {
        emit playlistFetched(job.id, job.playlist->body(), job.info.url);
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
// marked over here and removed once control is back in the event loop.
void HttpReader::drop(quint64 id) {
    Job* job = find(id);
    if (!job)
        return;
    job->phase = Job::Phase::Over;
    for (QTimer* timer : {&job->stallTimer, &job->deadlineTimer, &job->sniffTimer, &job->paceTimer})
        timer->stop();
    endRace(*job);
    job->connection.reset();
    QMetaObject::invokeMethod(
        this, [this, id] { m_jobs.erase(id); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------- the stall race

// The fresh bytes are measured against the stream's rate as it came before the stall
// (measured up to now, the stall would count as a slower stream).
void HttpReader::raceTick(quint64 id) {
    Job* job = find(id);
    if (!job)
        return;
    const qint64 now = m_clock.elapsed();
    std::vector<Contender*> stale;
    for (const auto& contender : job->contenders) {
        if (contender->splice)
            contender->splice->settle(now, job->pacing.bytesPerMs(job->lastBytesAt));
        if (contender->splice && contender->splice->delivers()) {
            trySplice(*job, *contender);
            return;
        }
        if (!contender->splice && now - contender->startedAt >= kContenderPatienceMs)
            stale.push_back(contender.get());
    }
    for (Contender* contender : stale)
        dropContender(*job, contender);
    if (job->contenders.size() < kMaxContenders)
        startContender(*job);
}

void HttpReader::startContender(Job& job) {
    auto contender = std::make_unique<Contender>();
    Contender* raw = contender.get();
    raw->startedAt = m_clock.elapsed();
    raw->connection.reset(new net::HttpConnection(job.url, this));
    const quint64 id = job.id;
    connect(raw->connection.get(), &net::HttpConnection::readable, this,
            [this, id, raw] { onContenderReadable(id, raw); });
    connect(raw->connection.get(), &net::HttpConnection::failed, this, [this, id, raw] {
        if (Job* job = find(id))
            dropContender(*job, raw);
    });
    job.contenders.push_back(std::move(contender));
    trace::event("http-contender");
    raw->connection->start();
    if (raw->connection->stage() == net::HttpConnection::Stage::Failed)
        dropContender(job, raw);
}

void HttpReader::onContenderReadable(quint64 id, Contender* contender) {
    Job* job = find(id);
    if (!job || !job->racing())
        return;
    net::HttpConnection& connection = *contender->connection;
    while (std::optional<net::HttpConnection::Piece> piece = connection.pull()) {
        if (piece->headers) {
            const HttpResponseParser& answer = connection.answer();
            if (answer.status() / 100 != 2) {
                dropContender(*job, contender);
                return;
            }
            contender->icy = IcyDeinterleaver(icyMetaInterval(answer));
            contender->splice.emplace(job->tail, job->spliceFormat);
        }
        if (!contender->splice)
            continue; // its head is not all in yet
        const qint64 now = m_clock.elapsed();
        // Its ICY blocks before the join tell of what the feed has had; the first one after
        // it comes within an interval.
        QByteArray audio;
        contender->icy.split(
            piece->body,
            [&](qsizetype from, qsizetype length) {
                audio.append(piece->body.constData() + from, length);
                return true;
            },
            [](const QByteArray&) { return true; });
        contender->splice->add(now, audio);
        contender->splice->settle(now, job->pacing.bytesPerMs(job->lastBytesAt));
        if (contender->splice->delivers()) {
            trySplice(*job, *contender);
            return;
        }
    }
    if (connection.stage() == net::HttpConnection::Stage::Failed || connection.serverClosed())
        dropContender(*job, contender);
}

void HttpReader::dropContender(Job& job, Contender* contender) {
    std::erase_if(job.contenders, [contender](const auto& c) { return c.get() == contender; });
}

// The fresh connection delivered first: it takes the old one's place in the job.
void HttpReader::trySplice(Job& job, Contender& contender) {
    const bool overlap = contender.splice->join() == StreamSplice::Join::AfterOverlap;
    const QByteArray joined = contender.splice->takeJoined();
    trace::event(QStringLiteral("http-spliced %1 %2")
                     .arg(overlap ? QStringLiteral("after-overlap") : QStringLiteral("at-boundary"))
                     .arg(m_clock.elapsed() - job.lastBytesAt));
    ConnectionPtr connection = std::move(contender.connection);
    IcyDeinterleaver icy = contender.icy;
    endRace(job);
    connection->disconnect(this);
    listenToPrimary(job.id, *connection);
    job.connection = std::move(connection); // the old one is closed
    job.icy = icy;
    job.pacing = HandOverPacing();
    job.lastBytesAt = m_clock.elapsed();
    job.flowingSince = job.lastBytesAt;
    ++job.splices;
    job.flow = Job::Flow::Flowing;
    job.paceTimer.stop();
    job.pacing.received(job.lastBytesAt, joined.size());
    handOver(job, joined);
    job.stallTimer.start(kStallRaceMs);
    pump(job);
}

void HttpReader::endRace(Job& job) {
    job.raceTimer.stop();
    job.contenders.clear();
}

} // namespace tunivox
