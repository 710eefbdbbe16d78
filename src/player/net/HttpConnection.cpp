/*
 * Fetches one URL over HTTP or HTTPS, following redirects, and lets its owner pull the answer
 * piece by piece. connectTo() gets a socket through a HostConnector, onConnected() sends the
 * request, and readable() then tells the owner to call pull(), which feeds the parser and, once
 * the headers are in, has onHead() accept, redirect or fail. startOn() joins that path with a
 * socket opened elsewhere. m_stage says how far things are; the socket's limited read buffer holds
 * the server back when the owner does not pull.
 */
#include "player/net/HttpConnection.h"

#include "platform/WebAddress.h"
#include "player/core/HttpRequest.h"
#include "player/core/PlayerTrace.h"
#include "player/net/HostConnector.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>

namespace tunivox::net {

namespace {

// Text that is not valid UTF-8 is read as Latin-1: a lone byte E9 would decode to the replacement
// character, and becomes é instead.
QString textOf(const QByteArray& bytes) {
    QString text = QString::fromUtf8(bytes);
    if (text.contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(bytes);
    return text.trimmed();
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isSecure(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

} // namespace

// m_url moves on with each redirect, while m_asked stays as given, for the error messages.
HttpConnection::HttpConnection(const QUrl& asked, QObject* parent)
    : QObject(parent), m_asked(asked), m_url(asked) {}

HttpConnection::~HttpConnection() {
    close();
}

void HttpConnection::start() {
    connectTo(m_url);
}

// With `requested` the request has already gone out on this socket, so nothing is written and the
// stage starts at Asking. Otherwise the socket takes the same way as one from the connector.
void HttpConnection::startOn(QTcpSocket* socket, bool requested) {
    m_stage = Stage::Connecting;
    if (!requested) {
        trace::event("http-prepared-connection");
        onConnected(socket);
        return;
    }
    trace::event("http-early-answer");
    socket->setParent(this);
    m_socket = socket;
    socket->setReadBufferSize(kReadBufferBytes);
    m_stage = Stage::Asking;
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readable);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpConnection::onSocketError);
    // What came of the answer so far is read from the event loop, as a readyRead would.
    QMetaObject::invokeMethod(this, &HttpConnection::readable, Qt::QueuedConnection);
}

void HttpConnection::close() {
    if (m_connector) {
        // Disconnected before the deferred deletion, so that no late result of the old attempt
        // reaches this object.
        m_connector->disconnect(this);
        m_connector->deleteLater(); // its attempts with it
        m_connector = nullptr;
    }
    dropSocket();
}

void HttpConnection::dropSocket() {
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

bool HttpConnection::findingHost() const {
    return m_connector && m_connector->findingHost();
}

// Opens a connection for `url` and asks for it, in place of the one before, if any.
void HttpConnection::connectTo(const QUrl& url) {
    close();
    // The parser starts afresh for the new answer. m_redirects is left alone, so that it counts
    // along the whole chain of redirects.
    m_parser.reset();
    m_serverClosed = false;
    m_stoppedReading = false;
    m_url = url;
    m_stage = Stage::Connecting;
    m_failedStatus = 0;
    const bool secure = isSecure(url);
    if (secure && !QSslSocket::supportsSsl()) {
        fail(tr("Cannot fetch %1: %2").arg(m_asked.toDisplayString(), tr("no TLS support")));
        return;
    }
    // A port in the URL wins over the scheme's default of 443 or 80.
    m_connector =
        new HostConnector(url.host(), static_cast<quint16>(url.port(secure ? 443 : 80)), secure, this);
    connect(m_connector, &HostConnector::connected, this, &HttpConnection::onConnected);
    connect(m_connector, &HostConnector::failed, this,
            [this](QAbstractSocket::SocketError error, const QString& detail) {
                switch (error) {
                case QAbstractSocket::ConnectionRefusedError:
                    fail(tr("Cannot connect to %1: connection refused").arg(hostOf(m_asked)));
                    break;
                case QAbstractSocket::HostNotFoundError:
                    fail(tr("Cannot find the server %1").arg(hostOf(m_asked)));
                    break;
                default:
                    fail(tr("Cannot fetch %1: %2").arg(m_asked.toDisplayString(), detail));
                }
                emit failed();
            });
    m_connector->start();
}

void HttpConnection::onConnected(QTcpSocket* socket) {
    // The socket is still the connector's child and would be deleted with it, so it changes parent
    // first. The connector goes by deleteLater() because this runs inside its own signal.
    socket->setParent(this);
    if (m_connector) { // none for a connection opened ahead
        m_connector->deleteLater();
        m_connector = nullptr;
    }
    m_socket = socket;
    socket->setReadBufferSize(kReadBufferBytes);
    const QByteArray request = httpGetRequest(m_url);
    const auto send = [this, socket, request] {
        socket->write(request);
        m_stage = Stage::Asking;
        trace::event("http-request");
    };
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readable);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpConnection::onSocketError);
    // A TLS socket arrives here when its TCP connection stands, before the hand-shake is over; the
    // request then waits for encrypted(). One opened ahead and already encrypted would not emit
    // that again, so it is asked at once.
    if (auto* ssl = qobject_cast<QSslSocket*>(socket); ssl && !ssl->isEncrypted())
        connect(ssl, &QSslSocket::encrypted, this, send);
    else
        send();
}

void HttpConnection::onSocketError() {
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        // The end of the answer, when it is delimited by the connection's end; what is
        // still buffered is taken first.
        m_serverClosed = true;
        emit readable();
        return;
    }
    fail(tr("Cannot fetch %1: %2").arg(m_asked.toDisplayString(), m_socket->errorString()));
    emit failed();
}

// Emits nothing itself: the handlers of connector and socket errors emit failed() after it, while
// a failure inside pull() shows as no piece and the stage Failed. Closing the socket discards what
// it still had buffered.
void HttpConnection::fail(const QString& reason) {
    m_stage = Stage::Failed;
    m_error = reason;
    close();
}

qint64 HttpConnection::waiting() const {
    return m_socket ? m_socket->bytesAvailable() : 0;
}

// Takes what is buffered except the last `keep` bytes: with 5000 waiting and `keep` at 4096, at
// most 904 are read. A piece may have an empty body, for instance while the headers are still
// incomplete; nullopt means that nothing was taken or that this answer is not to be used.
std::optional<HttpConnection::Piece> HttpConnection::pull(qint64 keep) {
    if (!m_socket || m_stage == Stage::Failed || m_stage == Stage::Connecting)
        return std::nullopt;
    const qint64 available = m_socket->bytesAvailable();
    if (available >= kReadBufferBytes)
        m_stoppedReading = true; // a full buffer stops reading until its size is set again
    const qint64 take = available - keep;
    if (take <= 0)
        return std::nullopt;
    Piece piece;
    // One call reads at most kReadBufferBytes, even if more is waiting. Body bytes that came along
    // with the end of the headers land in the same piece.
    m_parser.feed(m_socket->read(std::min(take, kReadBufferBytes)), piece.body);
    if (m_parser.failed()) {
        fail(tr("Cannot fetch %1: %2").arg(m_asked.toDisplayString(), m_parser.error()));
        return std::nullopt;
    }
    if (m_stage == Stage::Asking && m_parser.headersDone()) {
        onHead();
        // After a redirect, connectTo() has already closed this socket and reset the parser, so
        // the piece read from the old answer is dropped.
        if (m_stage != Stage::Receiving)
            return std::nullopt; // failed, or on its way to where it was redirected
        // Set just on the piece that completed the headers, as the stage is Receiving from then
        // on.
        piece.headers = true;
    }
    return piece;
}

void HttpConnection::onHead() {
    const int status = m_parser.status();
    if (isRedirect(status) && m_parser.hasHeader("Location")) {
        const QUrl to = m_url.resolved(QUrl::fromEncoded(m_parser.header("Location").trimmed()));
        trace::event(QStringLiteral("redirect %1").arg(to.toString()));
        // A redirect from https to plain http is refused, too, as is an address that isFetchable()
        // turns down.
        if (!isFetchable(to) || (isSecure(m_url) && !isSecure(to)))
            fail(tr("Refused a redirect to %1").arg(to.toDisplayString()));
        else if (++m_redirects > kMaxRedirects)
            fail(tr("Too many redirects at %1").arg(m_asked.toDisplayString()));
        else
            connectTo(to);
        return;
    }
    // Also reached by a redirect status without a Location header, which leaves nowhere to go.
    if (status >= 300) {
        m_failedStatus = status;
        fail(
            tr("%1 answered %2 %3").arg(hostOf(m_asked)).arg(status).arg(textOf(m_parser.reason()).left(60)));
        return;
    }
    m_stage = Stage::Receiving;
}

// Tells the parser that no more bytes will come, then asks whether the answer is complete. What
// the socket still holds has to be pulled before this.
bool HttpConnection::endsWhole() {
    m_parser.feedEnd();
    return m_parser.done();
}

// With a limit of one byte, Qt takes no more from the network while anything is buffered, so the
// server is slowed by TCP's flow control and the connection stays open. Needs a socket; openUp()
// undoes it.
void HttpConnection::park() {
    m_stoppedReading = true;
    m_socket->setReadBufferSize(1);
}

void HttpConnection::openUp() {
    m_stoppedReading = false;
    if (!m_socket)
        return;
    // Qt ignores a size equal to the current one, and a buffer that merely ran full still has
    // kReadBufferBytes set. Going through 0, which means no limit, makes it a change and so starts
    // reading again.
    m_socket->setReadBufferSize(0);
    m_socket->setReadBufferSize(kReadBufferBytes);
}

} // namespace tunivox::net
