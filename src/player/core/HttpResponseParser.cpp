// The HTTP answer reader: see HttpResponseParser.h.
#include "player/core/HttpResponseParser.h"

#include <algorithm>

namespace tunivox {

namespace {

constexpr qint64 kMaxChunkBytes = qint64(1) << 40; // a chunk size beyond this is garbage

// Appends bytes[pos, pos + n) to body, sharing the bytes when they are all body.
void appendBody(QByteArray& body, const QByteArray& bytes, qsizetype pos, qsizetype n) {
    if (n <= 0)
        return;
    // n can equal the piece's size only when pos is 0, so the assignment takes the same bytes the
    // append would. A body that already holds bytes is added to, not replaced.
    if (n == bytes.size() && body.isEmpty())
        body = bytes;
    else
        body.append(bytes.constData() + pos, n);
}

} // namespace

// Gives an empty value both for a missing header and for one sent empty. hasHeader() tells them
// apart, so startBody() can refuse an empty Content-Length.
QByteArray HttpResponseParser::header(const QByteArray& name) const {
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpResponseParser::hasHeader(const QByteArray& name) const {
    return std::any_of(m_headers.begin(), m_headers.end(),
                       [&](const auto& pair) { return pair.first.compare(name, Qt::CaseInsensitive) == 0; });
}

// Failed lasts until reset(): feed() then ignores its bytes and feedEnd() keeps the error already
// set.
void HttpResponseParser::fail(const QString& why, bool truncated) {
    m_state = State::Failed;
    m_truncated = truncated;
    m_error = why;
}

// One line ending in LF (a CR before it dropped). False when the piece ended first: the
// start of the line is kept for the next piece.
bool HttpResponseParser::takeLine(const QByteArray& bytes, qsizetype& pos, QByteArray& line) {
    const qsizetype end = bytes.indexOf('\n', pos);
    if (end < 0) {
        m_line.append(bytes.constData() + pos, bytes.size() - pos);
        // With pos at the end the caller has nothing left to read. False thus covers both an
        // incomplete line and an overlong one, which also sets Failed.
        pos = bytes.size();
        if (m_line.size() > kMaxHeaderBytes)
            fail(QStringLiteral("an overlong line in the answer"));
        return false;
    }
    // Joined before the CR is looked for, so a CR ending one piece and an LF starting the next
    // still count as one line end.
    line = m_line + QByteArray::fromRawData(bytes.constData() + pos, end - pos);
    m_line.clear();
    pos = end + 1;
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

// "ICY 200 OK" gives version "ICY", status 200 and reason "OK".
bool HttpResponseParser::statusLine(const QByteArray& line) {
    const qsizetype space = line.indexOf(' ');
    const QByteArray version = line.left(space);
    if (space < 0 || !(version.startsWith("HTTP/") || version == "ICY")) {
        fail(QStringLiteral("not an HTTP answer"));
        return false;
    }
    const QByteArray rest = line.mid(space + 1).trimmed();
    const QByteArray code = rest.left(3);
    bool ok = code.size() == 3 &&
              std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Three digits, then a space or nothing: "200" passes without a reason, "2000" does not.
    if (!ok || (rest.size() > 3 && rest[3] != ' ')) {
        fail(QStringLiteral("not an HTTP answer"));
        return false;
    }
    m_version = version;
    m_status = code.toInt();
    m_reason = rest.mid(3).trimmed();
    // Drops the headers of an interim answer before those of the next one are read.
    m_headers.clear();
    m_state = State::Headers;
    return true;
}

bool HttpResponseParser::headerLine(const QByteArray& line) {
    // After "X: a", a line " b" makes the value "a b".
    if ((line.startsWith(' ') || line.startsWith('\t')) && !m_headers.empty()) {
        // A folded header: the line continues the previous value.
        m_headers.back().second += ' ' + line.trimmed();
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return true; // not a header; passed over, as lenient clients do
    m_headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    return true;
}

// Decides how the body will end: by its chunks, else by Content-Length, else with the connection.
// Content-Length is not looked at when the body is chunked.
void HttpResponseParser::startBody() {
    m_chunked = m_version != "ICY" && header("Transfer-Encoding").toLower().contains("chunked");
    m_length.reset();
    if (!m_chunked && hasHeader("Content-Length")) {
        bool ok = false;
        const qint64 length = header("Content-Length").toLongLong(&ok);
        if (!ok || length < 0) {
            fail(QStringLiteral("a bad Content-Length"));
            return;
        }
        m_length = length;
    }
    // These statuses have no body whatever their headers announce, so the answer is done at once,
    // even if marked chunked.
    if (m_status == 204 || m_status == 304)
        m_length = 0;
    m_left = m_length.value_or(0);
    m_chunk = Chunk::Size;
    m_state = (m_length && *m_length == 0) ? State::Done : State::Body;
}

// Each pass takes one line or one run of body bytes and moves pos on, so a piece may hold the end
// of the headers and the start of the body.
void HttpResponseParser::feed(const QByteArray& bytes, QByteArray& body) {
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        switch (m_state) {
        case State::StatusLine:
        case State::Headers: {
            QByteArray line;
            if (!takeLine(bytes, pos, line))
                return;
            // Counts the line and its LF. The count carries on through interim answers, so the
            // limit holds for all their headers together.
            m_headBytes += line.size() + 1;
            if (m_headBytes > kMaxHeaderBytes) {
                fail(QStringLiteral("overlong headers in the answer"));
                return;
            }
            if (m_state == State::StatusLine) {
                // Blank lines before the status line are skipped, though they count towards the
                // limit.
                if (!line.isEmpty() && !statusLine(line))
                    return;
            } else if (!line.isEmpty()) {
                headerLine(line);
            } else if (m_status < 200 && m_version != "ICY") {
                m_state = State::StatusLine; // an interim answer: the real one follows
            } else {
                startBody();
            }
            break;
        }
        case State::Body:
            pos = bodyBytes(bytes, pos, body);
            break;
        case State::Done:
        case State::Failed:
            return;
        }
    }
}

// Takes one step of the body and returns the position after it. pos is a copy here, so what
// takeLine() consumed reaches feed() only through the return value.
qsizetype HttpResponseParser::bodyBytes(const QByteArray& bytes, qsizetype pos, QByteArray& body) {
    const qsizetype available = bytes.size() - pos;
    if (!m_chunked) {
        const qsizetype n =
            m_length ? static_cast<qsizetype>(std::min<qint64>(m_left, available)) : available;
        appendBody(body, bytes, pos, n);
        if (m_length) {
            m_left -= n;
            if (m_left == 0)
                m_state = State::Done;
        }
        return pos + n;
    }
    QByteArray line;
    switch (m_chunk) {
    case Chunk::Size: {
        if (!takeLine(bytes, pos, line))
            return pos;
        const qsizetype semicolon = line.indexOf(';'); // chunk extensions are passed over
        if (semicolon >= 0)
            line.truncate(semicolon);
        bool ok = false;
        // The size is hexadecimal: "1a;x=y" announces 26 bytes.
        const qint64 size = line.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0 || size > kMaxChunkBytes) {
            fail(QStringLiteral("a bad chunk size in the answer"));
            return bytes.size();
        }
        m_left = size;
        // A chunk of size 0 is the last; only trailer lines follow it.
        m_chunk = size == 0 ? Chunk::Trailer : Chunk::Data;
        return pos;
    }
    case Chunk::Data: {
        // A chunk may span pieces, with m_left carrying what is due: of 26 bytes with 10 here, 16
        // remain.
        const qsizetype n = static_cast<qsizetype>(std::min<qint64>(m_left, available));
        appendBody(body, bytes, pos, n);
        m_left -= n;
        if (m_left == 0)
            m_chunk = Chunk::DataEnd;
        return pos + n;
    }
    // The line end after the data must read as an empty line; anything before it means that the
    // size was wrong.
    case Chunk::DataEnd:
        if (!takeLine(bytes, pos, line))
            return pos;
        if (!line.isEmpty()) {
            fail(QStringLiteral("a chunk longer than its size in the answer"));
            return bytes.size();
        }
        m_chunk = Chunk::Size;
        return pos;
    case Chunk::Trailer:
        if (!takeLine(bytes, pos, line))
            return pos;
        if (line.isEmpty())
            m_state = State::Done; // trailer headers are passed over
        return pos;
    }
    return bytes.size();
}

// Only a body with neither chunks nor a length may end with the connection. Ending in the status
// line, the headers or a counted body is a failure marked truncated; a finished or failed answer
// stays as it is.
void HttpResponseParser::feedEnd() {
    if (m_state == State::Body && !m_chunked && !m_length)
        m_state = State::Done;
    else if (m_state != State::Done && m_state != State::Failed)
        fail(QStringLiteral("the answer was cut short"), true);
}

} // namespace tunivox
