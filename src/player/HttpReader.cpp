// The player's fetcher: see HttpReader.h. Runs entirely on the reader's thread.
#include "HttpReader.h"

#include "IcyMetadata.h"
#include "PlayerTrace.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <vector>

namespace tunivox {

namespace {

constexpr int kSniffBytes = 4096;      // what the recogniser looks at
constexpr int kEarlySniffBytes = 1024; // enough to tell media that says what it is
constexpr int kSniffWaitMs = 300;      // a slow answer is recognised on what came so far
constexpr int kMaxPlaylistBytes = 4 << 20;
constexpr qint64 kReadBufferBytes = 256 * 1024; // TCP holds back the rest while the feed is full
constexpr int kMaxRedirects = 5;

QString textOf(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    if (text.contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(bytes);
    return text.trimmed();
}

QString hostOf(const QUrl& url) {
    return url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
}

} // namespace

struct HttpReader::Job {
    enum class Phase { Headers, Sniffing, Media, Playlist };
    enum class Icy { Audio, Length, Metadata };

    quint64 id = 0;
    QUrl url;
    QNetworkReply* reply = nullptr;
    std::shared_ptr<StreamFeed> feed;
    Phase phase = Phase::Headers;
    ResponseInfo info;
    bool dead = false;
    bool throttled = false;
    bool gotData = false;
    QTimer stallTimer;
    QTimer sniffTimer;

    QByteArray head;                                            // first audio bytes, for recognising
    std::vector<std::pair<qsizetype, QByteArray>> headMetadata; // metadata met while recognising
    QByteArray body;                                            // a playlist

    // ICY de-interleaving: metaInt audio bytes, a length byte (x16), the metadata, again.
    qint64 metaInt = 0;
    qint64 audioLeft = 0;
    Icy icy = Icy::Audio;
    int metadataLeft = 0;
    QByteArray metadata;
};

HttpReader::HttpReader(QObject* parent) : QObject(parent) {}

HttpReader::~HttpReader() {
    cancelAll();
}

void HttpReader::cancelAll() {
    for (auto& [id, job] : m_jobs)
        drop(id);
    m_jobs.clear();
}

void HttpReader::open(quint64 id, const QUrl& url, std::shared_ptr<StreamFeed> feed) {
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    auto job = std::make_unique<Job>();
    job->id = id;
    job->url = url;
    job->feed = std::move(feed);
    job->info.url = url;

    if (!isFetchable(url)) {
        m_jobs.emplace(id, std::move(job));
        fail(id, tr("Not a web address: %1").arg(url.toDisplayString()));
        return;
    }

    QNetworkRequest request(url);
    request.setRawHeader("Icy-MetaData", "1");
    request.setRawHeader("User-Agent", "TiveloTunivox/1.0");
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply* reply = m_network->get(request);
    reply->setReadBufferSize(kReadBufferBytes);
    job->reply = reply;

    job->stallTimer.setSingleShot(true);
    job->stallTimer.setInterval(kTimeoutMs);
    job->sniffTimer.setSingleShot(true);
    job->sniffTimer.setInterval(kSniffWaitMs);
    connect(&job->stallTimer, &QTimer::timeout, this, [this, id] {
        auto it = m_jobs.find(id);
        if (it == m_jobs.end() || it->second->dead)
            return;
        const Job& j = *it->second;
        fail(id, j.gotData ? tr("The stream from %1 stalled").arg(hostOf(j.url))
                           : tr("No answer from %1 within %2 s").arg(hostOf(j.url)).arg(kTimeoutMs / 1000));
    });
    connect(&job->sniffTimer, &QTimer::timeout, this, [this, id] {
        auto it = m_jobs.find(id);
        if (it == m_jobs.end() || it->second->dead || it->second->phase != Job::Phase::Sniffing)
            return;
        decide(*it->second);
    });
    connect(reply, &QNetworkReply::redirected, this, [this, id](const QUrl& to) {
        trace::event(QStringLiteral("redirect %1").arg(to.toString()));
        if (!isFetchable(to))
            fail(id, tr("Refused a redirect to %1").arg(to.toDisplayString()));
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, id] {
        auto it = m_jobs.find(id);
        if (it != m_jobs.end())
            onMetaData(*it->second);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, id] { onReadyRead(id); });
    connect(reply, &QNetworkReply::finished, this, [this, id] { onFinished(id); });
    job->stallTimer.start();
    m_jobs.emplace(id, std::move(job));
}

void HttpReader::cancel(quint64 id) {
    drop(id);
}

void HttpReader::resume(quint64 id) {
    auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->second->dead || !it->second->throttled)
        return;
    Job& job = *it->second;
    job.throttled = false;
    job.stallTimer.start();
    trace::event("http-resumed");
    onReadyRead(id);
    // An answer that ended while we held back is completed now.
    if (!job.dead && !job.throttled && job.reply && job.reply->isFinished())
        onFinished(id);
}

void HttpReader::onMetaData(Job& job) {
    if (job.phase != Job::Phase::Headers || job.dead)
        return;
    QNetworkReply* reply = job.reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 300 && status < 400)
        return; // being redirected
    if (status >= 400) {
        const QString phrase =
            textOf(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        fail(job.id, tr("%1 answered %2 %3").arg(hostOf(job.url)).arg(status).arg(phrase.left(60)));
        return;
    }
    job.info.url = reply->url();
    job.info.contentType = reply->rawHeader("Content-Type");
    job.metaInt = reply->rawHeader("icy-metaint").trimmed().toLongLong();
    if (job.metaInt < 0 || job.metaInt > (1 << 20))
        job.metaInt = 0;
    job.audioLeft = job.metaInt;
    const bool icy = reply->hasRawHeader("icy-metaint") || reply->hasRawHeader("icy-name");
    job.info.live = icy || !reply->header(QNetworkRequest::ContentLengthHeader).isValid();
    static const char* const kIcyHeaders[] = {"icy-name", "icy-genre", "icy-url", "icy-description",
                                              "icy-br"};
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        for (const char* wanted : kIcyHeaders) {
            if (name.compare(wanted, Qt::CaseInsensitive) == 0)
                job.info.icyHeaders.set(QString::fromLatin1(name), decodeIcyText(value).trimmed());
        }
    }
    job.phase = Job::Phase::Sniffing;
    trace::event(
        QStringLiteral("http-headers %1 %2").arg(status).arg(QString::fromLatin1(job.info.contentType)));
}

void HttpReader::onReadyRead(quint64 id) {
    auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->second->dead)
        return;
    Job& job = *it->second;
    if (job.phase == Job::Phase::Headers) {
        onMetaData(job);
        if (job.phase == Job::Phase::Headers)
            return; // a redirect's body, or no status yet
    }
    while (!job.dead && !job.throttled && job.reply && job.reply->bytesAvailable() > 0) {
        const QByteArray chunk = job.reply->read(64 * 1024);
        if (!job.gotData) {
            job.gotData = true;
            trace::event("http-first-bytes");
        }
        job.stallTimer.start();
        qsizetype pos = 0;
        while (pos < chunk.size() && !job.dead) {
            if (job.metaInt == 0) {
                takeAudio(job, pos == 0 ? chunk : chunk.mid(pos));
                break;
            }
            switch (job.icy) {
            case Job::Icy::Audio: {
                const qsizetype n = std::min<qint64>(job.audioLeft, chunk.size() - pos);
                if (n > 0)
                    takeAudio(job, chunk.mid(pos, n));
                pos += n;
                job.audioLeft -= n;
                if (job.audioLeft == 0)
                    job.icy = Job::Icy::Length;
                break;
            }
            case Job::Icy::Length:
                job.metadataLeft = static_cast<unsigned char>(chunk[pos++]) * 16;
                job.metadata.clear();
                if (job.metadataLeft == 0) {
                    job.icy = Job::Icy::Audio;
                    job.audioLeft = job.metaInt;
                } else {
                    job.icy = Job::Icy::Metadata;
                }
                break;
            case Job::Icy::Metadata: {
                const qsizetype n = std::min<qsizetype>(job.metadataLeft, chunk.size() - pos);
                job.metadata += chunk.mid(pos, n);
                pos += n;
                job.metadataLeft -= static_cast<int>(n);
                if (job.metadataLeft == 0) {
                    takeMetadata(job, job.metadata);
                    job.icy = Job::Icy::Audio;
                    job.audioLeft = job.metaInt;
                }
                break;
            }
            }
        }
    }
    if (job.throttled) {
        job.stallTimer.stop(); // we are the slow side now, not the server
        trace::event("http-held");
    }
}

void HttpReader::takeAudio(Job& job, const QByteArray& bytes) {
    switch (job.phase) {
    case Job::Phase::Headers:
    case Job::Phase::Sniffing:
        job.head += bytes;
        if (job.head.size() >= kSniffBytes ||
            (job.head.size() >= kEarlySniffBytes &&
             sniffPayload(job.info.contentType, job.head) == PayloadKind::Media))
            decide(job);
        else if (!job.sniffTimer.isActive())
            job.sniffTimer.start();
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
    case PayloadKind::Hls:
        emit recognised(job.id, job.info);
        drop(job.id);
        return false;
    case PayloadKind::Media: {
        job.phase = Job::Phase::Media;
        emit recognised(job.id, job.info);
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
            more = job.feed->push(job.head.mid(from)) && more;
        job.head.clear();
        job.headMetadata.clear();
        job.throttled = !more;
        return true;
    }
    default: // a playlist
        job.phase = Job::Phase::Playlist;
        job.body = std::move(job.head);
        job.head.clear();
        emit recognised(job.id, job.info);
        return true;
    }
}

void HttpReader::onFinished(quint64 id) {
    auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->second->dead)
        return;
    Job& job = *it->second;
    QNetworkReply* reply = job.reply;
    if (reply->error() == QNetworkReply::NoError) {
        onReadyRead(id);
        if (job.dead || (job.throttled && reply->bytesAvailable() > 0))
            return; // the rest is read when the feed asks for more (resume)
    }

    if (reply->error() != QNetworkReply::NoError) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString reason;
        switch (reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
            reason = tr("Cannot connect to %1: connection refused").arg(hostOf(job.url));
            break;
        case QNetworkReply::HostNotFoundError:
            reason = tr("Cannot find the server %1").arg(hostOf(job.url));
            break;
        case QNetworkReply::RemoteHostClosedError:
            reason = tr("%1 closed the connection").arg(hostOf(job.url));
            break;
        case QNetworkReply::TooManyRedirectsError:
            reason = tr("Too many redirects at %1").arg(job.url.toDisplayString());
            break;
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            reason = tr("No answer from %1 within %2 s").arg(hostOf(job.url)).arg(kTimeoutMs / 1000);
            break;
        default:
            if (status >= 400) {
                const QString phrase =
                    textOf(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
                reason = tr("%1 answered %2 %3").arg(hostOf(job.url)).arg(status).arg(phrase.left(60));
            } else {
                reason = tr("Cannot fetch %1: %2").arg(job.url.toDisplayString(), reply->errorString());
            }
        }
        fail(id, reason);
        return;
    }

    if (job.phase == Job::Phase::Headers || job.phase == Job::Phase::Sniffing) {
        if (!decide(job))
            return;
    }
    if (job.phase == Job::Phase::Playlist) {
        emit playlistFetched(id, job.body, job.info.url);
    } else {
        job.feed->finish();
        emit finished(id);
    }
    trace::event("http-finished");
    drop(id);
}

void HttpReader::fail(quint64 id, const QString& reason) {
    auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->second->dead)
        return;
    trace::event(QStringLiteral("http-failed %1").arg(reason));
    emit failed(id, reason);
    drop(id);
}

// Ends a job without a word. Handlers up the stack may still hold the job, so it is only
// marked dead here and removed once control is back in the event loop.
void HttpReader::drop(quint64 id) {
    auto it = m_jobs.find(id);
    if (it == m_jobs.end() || it->second->dead)
        return;
    Job& job = *it->second;
    job.dead = true;
    job.stallTimer.stop();
    job.sniffTimer.stop();
    if (job.reply) {
        job.reply->disconnect(this);
        job.reply->abort();
        job.reply->deleteLater();
        job.reply = nullptr;
    }
    QMetaObject::invokeMethod(
        this, [this, id] { m_jobs.erase(id); }, Qt::QueuedConnection);
}

} // namespace tunivox
