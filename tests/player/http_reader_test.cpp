// The player's fetcher against real loopback servers that answer byte for byte as scripted:
// what it asks, how it takes each framing and the ICY metadata apart, redirects, failures,
// holding back for a full feed, and handing a stream on in fewer pieces once well ahead.
#include "MediaFrames.h"
#include "player/HttpReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tunivox;

namespace {

// What a scripted server sends on a path: pieces, each after a pause, then it closes or holds.
struct Script {
    std::vector<std::pair<QByteArray, int>> pieces; // (bytes, pause before them in ms)
    // When false, serve() closes the socket after the last piece, and that close is what ends a
    // body sent without a length.
    bool hold = false;                              // keep the connection open until the end
};

// The last piece may be shorter and the first has no pause: 1000 bytes in pieces of 333 give 333,
// 333, 333 and 1. Empty input gives no pieces. The piece size must be above zero, or the loop
// would not advance.
Script inPieces(const QByteArray& bytes, qsizetype piece, int pauseMs = 0) {
    Script script;
    for (qsizetype pos = 0; pos < bytes.size(); pos += piece)
        script.pieces.emplace_back(bytes.mid(pos, piece), pos == 0 ? 0 : pauseMs);
    return script;
}

// One thread accepts and each connection gets its own thread, so several fetches can run side by
// side. The scripts, counts and requests are shared with the test's thread and guarded by m_mutex.
class ScriptedServer {
public:
    // The zeroed address leaves the port at 0, so the system picks a free one and getsockname()
    // reads it back. The socket listens before the constructor returns, so a client may connect
    // right away even if the accepting thread has not run yet.
    ScriptedServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 16);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, because the loop reads m_listen.
        m_accepter = std::thread([this] { acceptLoop(); });
    }
    ~ScriptedServer() {
        // Set before the socket is shut down, so that the accept loop, pending pieces and held
        // connections all see the stop.
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        // The accepting thread must end before m_connections is walked, because it appends to that
        // vector without a lock.
        m_accepter.join();
        for (std::thread& t : m_connections)
            t.join();
    }
    // With a single script, every connection to the path gets the same answer.
    void on(const QByteArray& path, Script script) { onEach(path, {std::move(script)}); }
    // The n-th connection to `path` runs the n-th script; the last one runs again after.
    void onEach(const QByteArray& path, std::vector<Script> scripts) {
        // The list must not be empty, since serve() indexes up to size() - 1. Setting a path again
        // starts its count over, so the next connection runs the first script of the new list.
        QMutexLocker lock(&m_mutex);
        m_scripts[path] = std::move(scripts);
        m_counts[path] = 0;
    }
    // Counts connections whose request was read, including those to paths without a script. A path
    // nobody asked for gives 0.
    int requestCount(const QByteArray& path) const {
        QMutexLocker lock(&m_mutex);
        auto it = m_counts.find(path);
        return it == m_counts.end() ? 0 : it->second;
    }
    QUrl url(const QByteArray& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port) + QString::fromLatin1(path));
    }
    // Holds the bytes of the latest request for the path; an earlier one is overwritten.
    QByteArray request(const QByteArray& path) const {
        QMutexLocker lock(&m_mutex);
        auto it = m_requests.find(path);
        return it == m_requests.end() ? QByteArray() : it->second;
    }

private:
    // Ends when accept() fails, which the destructor brings about by shutting the listening socket
    // down.
    void acceptLoop() {
        while (!m_stop) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }
    // Reads one request, picks the script for its path, plays it and closes. There is no
    // keep-alive: a second request needs a new connection.
    void serve(int fd) {
        QByteArray request;
        char buffer[4096];
        // A request may arrive in several reads, so this collects until the blank line that ends
        // the headers. A closed or failed connection ends the wait early.
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, n);
        }
        // In "GET /s?x=1 HTTP/1.1" the second word is the target with its query, so scripts must
        // be registered with the query included. value() gives an empty path when there is no
        // second word.
        const QByteArray path = request.split(' ').value(1);
        Script script;
        {
            // The script is copied under the lock and played after it is released; otherwise one
            // slow answer would block all other connections and the test's own calls.
            QMutexLocker lock(&m_mutex);
            m_requests[path] = request;
            auto it = m_scripts.find(path);
            // The count before this connection is the script's index. With two scripts, the third
            // connection has n = 2 and gets min(2, 1) = 1, the last one.
            const int n = m_counts[path]++;
            script = it == m_scripts.end()
                         ? Script{{{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 0}}}
                         : it->second[std::min<std::size_t>(n, it->second.size() - 1)];
        }
        // The stop flag is checked before each piece, so a script of thousands of pieces delays
        // the destructor by about one pause at most.
        for (const auto& [bytes, pauseMs] : script.pieces) {
            if (m_stop)
                break;
            if (pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE would end the whole test program. An empty piece sends nothing and so serves
            // as a plain delay.
            if (::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL) < 0)
                break;
        }
        while (script.hold && !m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(fd);
    }

    int m_listen = -1;
    quint16 m_port = 0;
    // Atomic because the connection threads read it without taking m_mutex.
    std::atomic<bool> m_stop{false};
    std::thread m_accepter;
    std::vector<std::thread> m_connections;
    // Mutable so that the const getters can lock it.
    mutable QMutex m_mutex;
    std::map<QByteArray, std::vector<Script>> m_scripts;
    std::map<QByteArray, int> m_counts;
    std::map<QByteArray, QByteArray> m_requests;
};

// Keeps what the reader hands on; refuses more (back-pressure) while `full`.
class RecordingFeed final : public StreamFeed {
public:
    // The bytes are kept even when the answer is false: false means "send no more for now", not
    // "send this again". Every push is timed and measured for the tests that count pieces.
    bool push(const QByteArray& bytes) override {
        audio += bytes;
        pushedAt.push_back(clock.elapsed());
        pushedSizes.push_back(bytes.size());
        return !full;
    }
    // The audio size at this moment is the block's position, the same measure interleave()
    // records, so the two lists can be compared directly.
    void pushIcyMetadata(const QByteArray& block) override { metadata.emplace_back(audio.size(), block); }
    void finish() override { finished = true; }
    void setDecoderCaps(const QByteArray& caps) override { decoderCaps = caps; }
    void expectContentType(const QByteArray& contentType) override {
        declared = contentType;
        declaredBeforeAudio = audio.isEmpty();
    }

    QByteArray audio;
    QByteArray decoderCaps; // the type the first bytes proved
    QByteArray declared;    // the Content-Type told ahead of the bytes
    bool declaredBeforeAudio = false;
    std::vector<std::pair<qsizetype, QByteArray>> metadata; // (audio bytes before it, block)
    std::vector<qint64> pushedAt;
    std::vector<qsizetype> pushedSizes;
    bool finished = false;
    bool full = false;
    QElapsedTimer clock;
};

// One fetch and what the reader said about it.
struct Fetch {
    HttpReader reader;
    std::shared_ptr<RecordingFeed> feed = std::make_shared<RecordingFeed>();
    std::optional<ResponseInfo> info;
    QString failure;
    // Starts at -1 to tell "no failure reported" from a failure with status 0.
    int failureStatus = -1;
    bool finished = false;
    QByteArray playlist;

    // Everything is connected and the clock is running before open(), so no signal or push can
    // come too early. The slots capture this, so a Fetch must stay at one address.
    explicit Fetch(const QUrl& url) {
        feed->clock.start();
        QObject::connect(&reader, &HttpReader::recognised,
                         [this](quint64, const ResponseInfo& i) { info = i; });
        QObject::connect(&reader, &HttpReader::failed, [this](quint64, const QString& why, int status) {
            failure = why;
            failureStatus = status;
        });
        QObject::connect(&reader, &HttpReader::finished, [this](quint64) { finished = true; });
        QObject::connect(&reader, &HttpReader::playlistFetched,
                         [this](quint64, const QByteArray& body, const QUrl&) { playlist = body; });
        // The number 1 names this fetch to the reader; resume() has to be called with the same
        // one.
        reader.open(1, url, feed);
    }
    // A fetch ends in one of three ways. An empty playlist body, or a failure without a text,
    // would not count as an end here.
    bool over() const { return finished || !failure.isEmpty() || !playlist.isEmpty(); }
};

// Runs the event loop of the test's thread while it waits, since events queued for that thread
// would otherwise not be delivered. A condition that already holds returns at once. With one that
// never holds it is a plain delay that returns false.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Binary audio-like bytes that start like an MPEG audio frame.
QByteArray audioBytes(qsizetype size, int seed = 0) {
    // The pattern repeats every 251 bytes, which fits none of the round or power-of-two sizes used
    // for pieces and intervals, so a lost, repeated or shifted stretch shows up in a comparison.
    // Its values end at 250, so 0xff occurs only in the frame header put at the front.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + seed) % 251);
    // The length is given because the header ends in a zero byte, at which a plain C string would
    // stop.
    bytes.replace(0, 4, QByteArray("\xff\xfb\x90\x00", 4));
    return bytes;
}

// `audio` with an ICY metadata block after every `metaInt` bytes (an empty one every other).
QByteArray interleave(const QByteArray& audio, qsizetype metaInt,
                      std::vector<std::pair<qsizetype, QByteArray>>& blocks) {
    // For 20000 bytes at an interval of 1000, n runs from 0 to 19: even n carry a title, the first
    // after 1000 audio bytes and the next after 3000, and odd n carry an empty block. Only the
    // titles go into `blocks`.
    QByteArray out;
    for (qsizetype pos = 0, n = 0; pos < audio.size(); pos += metaInt, ++n) {
        out += audio.mid(pos, metaInt);
        // A last piece shorter than the interval gets no block, because the interval was not
        // completed.
        if (pos + metaInt > audio.size())
            break;
        // An empty block is just its length byte, zero.
        if (n % 2) {
            out += '\0';
            continue;
        }
        // Blocks are padded with zeros to a multiple of 16. "StreamTitle='Song 0';" has 21 bytes,
        // so 11 are added and the length byte is 32 / 16 = 2. The outer % 16 keeps a text that
        // already fits from getting 16 more.
        QByteArray block = "StreamTitle='Song " + QByteArray::number(n) + "';";
        block.append(QByteArray((16 - block.size() % 16) % 16, '\0'));
        out += static_cast<char>(block.size() / 16) + block;
        // The position counts audio bytes only, not the metadata sent before it.
        blocks.emplace_back(pos + metaInt, block);
    }
    return out;
}

// Sizes are written in hex without a prefix: a full chunk of 777 bytes starts with "309". The
// zero-sized chunk at the end marks the body as complete.
QByteArray chunked(const QByteArray& body, qsizetype chunk) {
    QByteArray out;
    for (qsizetype pos = 0; pos < body.size(); pos += chunk) {
        const QByteArray part = body.mid(pos, chunk);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

class HttpReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // These are static because QCoreApplication keeps referring to argc and argv for as long
        // as it lives.
        static int argc = 1;
        static char name[] = "http_reader_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        // Qt needs the type registered to carry it in a queued signal, as happens when a signal
        // crosses threads.
        qRegisterMetaType<tunivox::ResponseInfo>();
    }
    // Each test gets a fresh server. It outlives the fetches, which are local to the test body.
    ScriptedServer server;
};

} // namespace

TEST_F(HttpReaderTest, EveryFramingArrivesWholeWithItsMetadataInPlace) {
    const QByteArray audio = audioBytes(20000);
    std::vector<std::pair<qsizetype, QByteArray>> blocks;
    // The body is 20340 bytes: 20000 of audio, ten titles of 1 + 32 bytes and ten empty blocks of
    // one byte.
    const QByteArray icyBody = interleave(audio, 1000, blocks);
    const QByteArray icyHeaders = "Content-Type: audio/mpeg\r\nicy-metaint: 1000\r\nicy-name: Test FM\r\n";
    struct Case {
        const char* name;
        QByteArray answer;
        bool live;
    };
    // The first two carry metadata and no length, and count as live. The third is bare audio whose
    // stated length matches the 20000 bytes exactly.
    const std::vector<Case> cases = {
        {"icy status line, until close", "ICY 200 OK\r\n" + icyHeaders + "\r\n" + icyBody, true},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + icyHeaders + "\r\n" + chunked(icyBody, 777),
         true},
        {"with a length",
         "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 20000\r\n\r\n" + audio, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pieces of 333 bytes cut through headers, chunk size lines and metadata blocks, so the
        // reader must carry its state from one read to the next. Setting the same path again
        // replaces the previous case's script.
        server.on("/s?x=1", inPieces(c.answer, 333, 1));
        Fetch fetch(server.url("/s?x=1"));
        ASSERT_TRUE(waitUntil([&] { return fetch.over(); }));
        EXPECT_TRUE(fetch.failure.isEmpty()) << fetch.failure.toStdString();
        EXPECT_TRUE(fetch.finished);
        EXPECT_TRUE(fetch.feed->finished);
        ASSERT_TRUE(fetch.info.has_value());
        EXPECT_EQ(fetch.info->kind, PayloadKind::Media);
        EXPECT_EQ(fetch.info->contentType, "audio/mpeg");
        EXPECT_EQ(fetch.feed->declared, "audio/mpeg");
        EXPECT_TRUE(fetch.feed->declaredBeforeAudio);
        EXPECT_EQ(fetch.info->live, c.live);
        EXPECT_EQ(fetch.feed->audio, audio);
        // The answer with a length has no icy headers and no blocks, so there is nothing to
        // compare for it.
        if (c.live) {
            EXPECT_EQ(fetch.info->icyHeaders.value(QStringLiteral("icy-name")), "Test FM");
            EXPECT_EQ(fetch.feed->metadata, blocks);
        }
        const QByteArray request = server.request("/s?x=1");
        EXPECT_TRUE(request.startsWith("GET /s?x=1 HTTP/1.1\r\n")) << request.toStdString();
        EXPECT_TRUE(request.contains("\r\nIcy-MetaData: 1\r\n")) << request.toStdString();
        EXPECT_TRUE(request.contains(
            QStringLiteral("\r\nHost: 127.0.0.1:%1\r\n").arg(server.url("/").port()).toLatin1()));
    }
}

// A metadata interval of one byte: each audio byte is followed by a length byte, mostly an
// empty block. The audio still goes on whole, in about as many pieces as it arrived in, not a
// piece per byte; the titles stay in place.
TEST_F(HttpReaderTest, AOneByteMetadataIntervalHandsTheAudioOnInPieces) {
    const QByteArray audio = audioBytes(6000);
    std::vector<std::pair<qsizetype, QByteArray>> blocks;
    QByteArray body;
    for (qsizetype pos = 0; pos < audio.size(); ++pos) {
        body += audio[pos];
        // A title follows audio bytes 1500, 3000, 4500 and 6000; every other audio byte is
        // followed by an empty block.
        if (pos % 1500 != 1499) {
            body += '\0';
            continue;
        }
        QByteArray block = "StreamTitle='Byte " + QByteArray::number(pos + 1) + "';";
        block.append(QByteArray((16 - block.size() % 16) % 16, '\0'));
        body += static_cast<char>(block.size() / 16) + block;
        blocks.emplace_back(pos + 1, block);
    }
    constexpr qsizetype kPiece = 1000;
    server.on("/one",
              inPieces("ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint: 1\r\n\r\n" + body, kPiece, 1));
    Fetch fetch(server.url("/one"));
    ASSERT_TRUE(waitUntil([&] { return fetch.over(); }));
    EXPECT_TRUE(fetch.failure.isEmpty()) << fetch.failure.toStdString();
    EXPECT_EQ(fetch.feed->audio, audio);
    EXPECT_EQ(fetch.feed->metadata, blocks);
    // The body is 6000 + 5996 + 4 * 33 = 12128 bytes, so this is 12 + 2 = 14, with room for the
    // headers and the last partial piece. Each of the four titles may split a piece once more,
    // which allows 18 pushes, far from 6000.
    const qsizetype pieces = body.size() / kPiece + 2;
    EXPECT_LE(static_cast<qsizetype>(fetch.feed->pushedSizes.size()), pieces + qsizetype(blocks.size()));
}

TEST_F(HttpReaderTest, RedirectsAreFollowedOnlyToWebAddresses) {
    const QByteArray playlist = "http://127.0.0.1:9/stream.mp3\n";
    // The target is relative and is resolved against "/a", which gives "/b/list.m3u".
    server.on("/a", {{{"HTTP/1.1 302 Found\r\nLocation: b/list.m3u\r\nContent-Length: 0\r\n\r\n", 0}}});
    server.on("/b/list.m3u", {{{"HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\n\r\n" + playlist, 0}}});
    server.on("/ftp", {{{"HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/x\r\n\r\n", 0}}});

    Fetch followed(server.url("/a"));
    ASSERT_TRUE(waitUntil([&] { return followed.over(); }));
    EXPECT_EQ(followed.playlist, playlist) << followed.failure.toStdString();
    ASSERT_TRUE(followed.info.has_value());
    // The address reported is where the answer came from, not the one first asked for.
    EXPECT_EQ(followed.info->url, server.url("/b/list.m3u"));

    Fetch refused(server.url("/ftp"));
    ASSERT_TRUE(waitUntil([&] { return refused.over(); }));
    EXPECT_EQ(refused.failure, "Refused a redirect to ftp://127.0.0.1/x");
}

TEST_F(HttpReaderTest, FailuresSayWhatWentWrong) {
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.url("/").port());
    // Promises 9000 bytes and closes after 5000, so the fetch must fail although what arrived was
    // sound audio.
    server.on("/short", {{{"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 9000\r\n\r\n" +
                               audioBytes(5000),
                           0}}});
    server.on("/gone", {{{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 0}}});
    server.on("/busy", {{{"HTTP/1.0 503 Service Unavailable\r\n\r\n", 0}}});
    server.on("/ssh", {{{"SSH-2.0-OpenSSH_9.2\r\n", 0}}});
    server.on("/page",
              {{{"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>hi</body></html>", 0}}});
    // Expanding the entities would turn "&b;" into 16 letters. The list is expected to be turned
    // down as unreadable, not expanded.
    server.on("/laughs", {{{"HTTP/1.1 200 OK\r\nContent-Type: video/x-ms-asf\r\n\r\n"
                            "<!DOCTYPE asx [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><asx><entry>"
                            "<title>&b;</title></entry></asx>",
                            0}}});
    // The probe server is gone when the lambda returns, which leaves a port nobody listens on, so
    // connecting to it is refused.
    const int freePort = [] {
        ScriptedServer probe;
        return probe.url("/").port();
    }();
    // The status is the server's refusal, when it answered with one (0 otherwise).
    const struct {
        QUrl url;
        QString reason;
        int status;
    } cases[] = {
        {server.url("/short"), host + " closed the connection", 0},
        {server.url("/gone"), host + " answered 404 Not Found", 404},
        {server.url("/busy"), host + " answered 503 Service Unavailable", 503},
        {server.url("/ssh"), "Cannot fetch " + server.url("/ssh").toDisplayString() + ": not an HTTP answer",
         0},
        {server.url("/page"), server.url("/page").toDisplayString() + " is neither a playlist nor audio", 0},
        {server.url("/laughs"),
         server.url("/laughs").toDisplayString() + " is not a playlist the player can read", 0},
        {QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(freePort)),
         QStringLiteral("Cannot connect to 127.0.0.1:%1: connection refused").arg(freePort), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        Fetch fetch(c.url);
        ASSERT_TRUE(waitUntil([&] { return fetch.over(); }));
        EXPECT_EQ(fetch.failure, c.reason);
        EXPECT_EQ(fetch.failureStatus, c.status);
        EXPECT_FALSE(fetch.finished);
    }
}

TEST_F(HttpReaderTest, AnAnswerThatTricklesInEndsAtItsDeadline) {
    // A few bytes every 300 ms never stall the connection, and would go on for minutes.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.url("/").port());
    // The list is about 27 KB, or some 43 KB once chunked. At 12 bytes every 300 ms it would take
    // around 18 minutes.
    QByteArray endlessList = "#EXTM3U\n";
    for (int i = 0; i < 1000; ++i)
        endlessList += "http://127.0.0.1:9/" + QByteArray::number(i) + ".mp3\n";
    Script playlist = inPieces(chunked(endlessList, 8), 12, 300);
    // The headers go out at once as a piece of their own, so the deadline that runs out is the
    // playlist's and not the one for the answer.
    playlist.pieces.insert(
        playlist.pieces.begin(),
        {"HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\nTransfer-Encoding: chunked\r\n\r\n", 0});
    server.on("/list.m3u", playlist);
    // About 3500 bytes in pieces of 4 last over four minutes, and the blank line that would end
    // the headers is not among them.
    QByteArray longHeaders = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 200; ++i)
        longHeaders += "X-Padding-" + QByteArray::number(i) + ": 1\r\n";
    server.on("/headers", inPieces(longHeaders, 4, 300));
    const std::vector<std::pair<QUrl, QString>> cases = {
        {server.url("/list.m3u"),
         "The playlist at " + server.url("/list.m3u").toDisplayString() + " did not arrive within 10 s"},
        {server.url("/headers"), "No answer from " + host + " within 10 s"},
    };
    std::vector<std::unique_ptr<Fetch>> fetches; // side by side: each waits out its own deadline
    for (const auto& c : cases)
        fetches.push_back(std::make_unique<Fetch>(c.first));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first.toString().toStdString());
        // The limit is well above the 10 s deadline but below the time either script needs, so an
        // end within it comes from the reader.
        ASSERT_TRUE(waitUntil([&] { return fetches[i]->over(); }, 120000));
        EXPECT_EQ(fetches[i]->failure, cases[i].second);
        // The part of the list that did arrive must not be handed on as if it were whole.
        EXPECT_TRUE(fetches[i]->playlist.isEmpty());
    }
}

TEST_F(HttpReaderTest, AFullFeedHoldsTheReaderBackUntilItResumes) {
    const QByteArray audio = audioBytes(3 << 20, 5); // more than the reader and TCP hold
    server.on("/big", {{{"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + audio, 0}}});
    Fetch fetch(server.url("/big"));
    fetch.feed->full = true;
    ASSERT_TRUE(waitUntil([&] { return !fetch.feed->audio.isEmpty(); }));
    // The feed keeps the piece it answers false to, so the first hand-over is visible here
    // although the feed is full.
    const qsizetype firstHandOver = fetch.feed->audio.size();
    waitUntil([] { return false; }, 300); // time for the reader to push on, were it to
    EXPECT_EQ(fetch.feed->audio.size(), firstHandOver);
    // A quarter of the 3 MiB is 786432 bytes; a reader that ignored the refusal would go past it.
    EXPECT_LT(firstHandOver, audio.size() / 4);

    // Cleared before resume(), or the next push would be refused again and the reader would stop
    // once more.
    fetch.feed->full = false;
    fetch.reader.resume(1);
    ASSERT_TRUE(waitUntil([&] { return fetch.over(); }, 30000));
    EXPECT_TRUE(fetch.finished) << fetch.failure.toStdString();
    // Equality shows that the pause neither dropped nor repeated a byte.
    EXPECT_EQ(fetch.feed->audio, audio);
}

TEST_F(HttpReaderTest, AStreamWellAheadIsHandedOnInFewerPiecesAndOneWithoutAHeadStartAsItComes) {
    // 16 KiB/s in 400-byte pieces every 25 ms, for 3.5 s; with or without a 32 KiB burst first.
    const QByteArray headers = "ICY 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
    const auto stream = [&](bool burst) {
        Script script;
        // The burst is about two seconds of audio at this rate, and that is the head start.
        // Without it the first piece is like the later ones.
        script.pieces.emplace_back(headers + (burst ? audioBytes(32768) : audioBytes(400)), 0);
        for (int i = 0; i < 140; ++i)
            script.pieces.emplace_back(audioBytes(400, i), 25);
        // Keeps the connection open, so the end of the stream plays no part in the count.
        script.hold = true;
        return script;
    };
    server.on("/burst", stream(true));
    server.on("/plain", stream(false));
    for (const bool burst : {true, false}) {
        SCOPED_TRACE(burst ? "burst" : "no burst");
        Fetch fetch(server.url(burst ? "/burst" : "/plain"));
        ASSERT_TRUE(waitUntil([&] { return fetch.feed->audio.size() >= (burst ? 32768 : 400) + 139 * 400; }))
            << fetch.failure.toStdString();
        // Pushes over the last second, well after the rate is known.
        const std::vector<qint64>& at = fetch.feed->pushedAt;
        // The server sends about 40 pieces in a second. Well ahead, at most 12 pushes may remain
        // of them; without a head start at least 25 must, which leaves room for pieces that arrive
        // together.
        const qint64 from = at.back() - 1000;
        const auto lastSecond = std::count_if(at.begin(), at.end(), [&](qint64 t) { return t >= from; });
        if (burst)
            EXPECT_LE(lastSecond, 12);
        else
            EXPECT_GE(lastSecond, 25);
    }
}

TEST_F(HttpReaderTest, AStreamThatBeginsMidFrameIsProvenByItsNextFrameOrHandedOnWithoutWaitingLong) {
    // 320 kbit/s MPEG audio frames (1044 bytes) after the tail of one: the first piece holds
    // one frame header but not the next, so it proves nothing on its own.
    QByteArray frame(1044, '\x11');
    frame.replace(0, 4, QByteArray("\xff\xfb\xe0\x00", 4));
    // The first frame header is at byte 500 and the next at 500 + 1044 = 1544, beyond the 1100
    // bytes of the first piece.
    const QByteArray audio = QByteArray(500, '\x22') + frame + frame + frame + frame;
    const QByteArray headers = "ICY 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
    const qsizetype firstPiece = 1100;
    const struct {
        const char* path;
        int restAfterMs; // the rest of the stream comes in the same server turn, or much later
        // Empty where the rest comes too late to prove the type before the audio is handed on.
        QByteArray caps;
    } cases[] = {
        {"/soon", 5, "audio/mpeg, mpegversion=(int)1"},
        {"/late", 1500, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Script script;
        script.pieces = {{headers + audio.left(firstPiece), 0}, {audio.mid(firstPiece), c.restAfterMs}};
        server.on(c.path, script);
        Fetch fetch(server.url(c.path));
        ASSERT_TRUE(waitUntil([&] { return fetch.over(); }));
        EXPECT_TRUE(fetch.finished) << fetch.failure.toStdString();
        EXPECT_EQ(fetch.feed->decoderCaps, c.caps);
        EXPECT_EQ(fetch.feed->audio, audio);
        if (c.caps.isEmpty()) { // handed on as it came, not held for the rest
            EXPECT_EQ(fetch.feed->pushedSizes.front(), firstPiece);
        }
    }
}

TEST_F(HttpReaderTest, AStalledLiveStreamIsTakenUpByWhicheverConnectionDeliversFirstWithNoAudioTwiceOrCut) {
    using test::mpegFrames;
    // Each answer counts its metadata interval from its own start, as a new connection does. The
    // blocks are dropped because only the audio is compared here.
    const auto answer = [](const QByteArray& audio) {
        std::vector<std::pair<qsizetype, QByteArray>> blocks;
        return "ICY 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint: 8192\r\n\r\n" +
               interleave(audio, 8192, blocks);
    };
    // A stream that flows for a while (only such a stream is raced), then stops.
    const auto flowsThenHolds = [](const QByteArray& bytes) {
        // Gives at most 40 pieces 90 ms apart, so the stream flows for about 3.5 s. Holding
        // afterwards makes it a stall and not an end.
        Script script = inPieces(bytes, bytes.size() / 40 + 1, 90);
        script.hold = true;
        return script;
    };
    // A fresh connection's burst, then the end of its answer a while later.
    const auto burstThenEnd = [](const QByteArray& bytes) { return Script{{{bytes, 0}, {{}, 1500}}}; };
    const Script silent{{}, true}; // accepts, never answers
    const struct {
        const char* name;
        std::vector<Script> connections; // the first one, then the fresh ones
        // In the first case frames 30 to 39 come twice and must be heard once. In the second,
        // frames 40 to 69 are lost, and the 300-byte tail of frame 70 is dropped so that the audio
        // goes on at a whole frame.
        QByteArray audio;                // what the feed must get, in all, before the answer ends
    } cases[] = {
        {"a fresh connection whose burst overlaps what the feed had",
         {flowsThenHolds(answer(mpegFrames(0, 40))), burstThenEnd(answer(mpegFrames(30, 80)))},
         mpegFrames(0, 80)},
        {"a fresh connection that starts past a gap, mid-frame",
         {flowsThenHolds(answer(mpegFrames(0, 40))),
          burstThenEnd(answer(mpegFrames(70, 71).right(300) + mpegFrames(71, 100)))},
         mpegFrames(0, 40) + mpegFrames(71, 100)},
        {"the old connection sends again first",
         {[&] {
              const QByteArray whole = answer(mpegFrames(0, 50));
              Script script = flowsThenHolds(whole.left(whole.size() * 4 / 5));
              // The last fifth follows after 2.5 s of silence, time enough for a fresh connection
              // to be opened, which then gets no answer.
              script.pieces.emplace_back(whole.mid(whole.size() * 4 / 5), 2500);
              // Here the old connection has to close, because that is what ends this fetch.
              script.hold = false;
              return script;
          }(),
          silent},
         mpegFrames(0, 50)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a path of its own, so its connection count is not mixed with that of
        // another case.
        const QByteArray path = "/live" + QByteArray::number(++n);
        server.onEach(path, c.connections);
        Fetch fetch(server.url(path));
        ASSERT_TRUE(waitUntil([&] { return fetch.over(); }));
        EXPECT_TRUE(fetch.finished) << fetch.failure.toStdString();
        EXPECT_EQ(fetch.feed->audio, c.audio) << fetch.feed->audio.size() << " bytes";
        EXPECT_GE(server.requestCount(path), 2); // a fresh connection raced the stalled one
    }
}
