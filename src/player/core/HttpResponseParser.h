// Reads an HTTP/1.x answer (or a shoutcast "ICY 200 OK" one) from the bytes of a connection
// as they arrive, in pieces of any size: the status line, the headers, then the body,
// de-chunked when it is sent chunked, up to its Content-Length, or to the end of the
// connection. Interim 1xx answers are passed over. No I/O: the reader's socket feeds it.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace tunivox {

class HttpResponseParser {
public:
    // Takes the next bytes of the connection; appends the body bytes among them to `body`
    // (the same bytes, not a copy, when all of them are body). Bytes after the end of the
    // answer are ignored.
    void feed(const QByteArray& bytes, QByteArray& body);
    // The connection ended: an answer delimited by the end of the connection is complete,
    // any other is cut short (failed()).
    void feedEnd();
    void reset() { *this = HttpResponseParser(); }

    bool headersDone() const { return m_state == State::Body || m_state == State::Done; }
    bool done() const { return m_state == State::Done; }
    bool failed() const { return m_state == State::Failed; }
    // Why it failed: the answer was cut short (the connection ended early) or was not HTTP.
    bool truncated() const { return m_truncated; }
    QString error() const { return m_error; }

    int status() const { return m_status; }
    QByteArray reason() const { return m_reason; }
    QByteArray version() const { return m_version; } // "HTTP/1.1", "ICY", ...
    // The value of a header (names compare in any case), the first one when repeated.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    const std::vector<std::pair<QByteArray, QByteArray>>& headers() const { return m_headers; }
    std::optional<qint64> contentLength() const { return m_length; }
    bool chunked() const { return m_chunked; }

    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;

private:
    enum class State { StatusLine, Headers, Body, Done, Failed };
    enum class Chunk { Size, Data, DataEnd, Trailer };

    bool takeLine(const QByteArray& bytes, qsizetype& pos, QByteArray& line);
    bool statusLine(const QByteArray& line);
    bool headerLine(const QByteArray& line);
    void startBody();
    void fail(const QString& why, bool truncated = false);
    qsizetype bodyBytes(const QByteArray& bytes, qsizetype pos, QByteArray& body);

    State m_state = State::StatusLine;
    QByteArray m_line;         // a line cut by the end of a piece
    qsizetype m_headBytes = 0; // status line and headers so far
    int m_status = 0;
    QByteArray m_reason;
    QByteArray m_version;
    std::vector<std::pair<QByteArray, QByteArray>> m_headers;
    std::optional<qint64> m_length;
    bool m_chunked = false;
    Chunk m_chunk = Chunk::Size;
    qint64 m_left = 0; // of the body (Content-Length) or of the current chunk
    bool m_truncated = false;
    QString m_error;
};

} // namespace tunivox
