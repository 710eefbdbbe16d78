// The HTTP answer reader: each framing of a body comes out whole and de-chunked whether the
// answer arrives at once or a byte at a time; broken answers fail instead of guessing.
#include "player/core/HttpResponseParser.h"

#include <gtest/gtest.h>

using namespace tunivox;

namespace {

// The flags are taken once feeding is over. The parser is kept too, so a test can still ask it for
// the status and headers.
struct Outcome {
    QByteArray body;
    bool done = false;
    bool failed = false;
    bool truncated = false;
    HttpResponseParser parser;
};

// Feeds `answer` in pieces of `piece` bytes (0: at once), then the end of the connection.
Outcome run(const QByteArray& answer, qsizetype piece, bool end = true) {
    Outcome out;
    // With piece 0 the step is the whole answer. The minimum of 1 keeps the step above zero for an
    // empty answer, where the loop does not run at all.
    const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(answer.size(), 1);
    for (qsizetype pos = 0; pos < answer.size(); pos += step)
        out.parser.feed(answer.mid(pos, step), out.body);
    // The end matters to the outcome: it completes a body without a length and makes an unfinished
    // one truncated.
    if (end)
        out.parser.feedEnd();
    out.done = out.parser.done();
    out.failed = out.parser.failed();
    out.truncated = out.parser.truncated();
    return out;
}

struct Case {
    const char* name;
    QByteArray answer;
    int status;
    QByteArray body;
    bool ok;        // complete, not failed
    // A malformed answer fails with this false, which keeps it apart from one that merely stopped
    // early.
    bool truncated; // failed because it was cut short
};

} // namespace

TEST(HttpResponseParser, EveryFramingComesOutWholeInAnyPieces) {
    // Holds a zero byte, line ends and a "0" line that looks like a last chunk, so a parser that
    // searches for text instead of counting bytes would stop too soon. The length is given because
    // of the zero byte; ten bytes is also the "A" of the chunked case.
    const QByteArray binary("\x00\r\n\xff\x0a\x0d 0\r\n", 10);
    // A failed answer keeps the body bytes that came before the fault, such as "hel" or "ab". The
    // status stays 0 when no valid status line was read. Chunked framing wins over a length: 3 +
    // 10 = 13 bytes are complete despite the stated 99.
    const std::vector<Case> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", true, false},
        {"length, trailing bytes ignored", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello", 200, "hel",
         true, false},
        {"until close", "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + binary, 200, binary, true,
         false},
        {"icy status line, LF only", "ICY 200 OK\nicy-metaint: 8192\n\nabc", 200, "abc", true, false},
        {"chunked, extensions, trailer, over a length",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n"
         "3;x=y\r\nabc\r\nA\r\n" +
             binary + "\r\n0\r\nX-Trailer: 1\r\n\r\n",
         200, "abc" + binary, true, false},
        {"interim answer passed over",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", 404, "no",
         true, false},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", true, false},
        {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", 200, "hello", false, true},
        {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", 200, "hel",
         false, true},
        {"headers cut short", "HTTP/1.1 200 OK\r\nContent-Ty", 200, "", false, true},
        {"nothing at all", "", 0, "", false, true},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", 0, "", false, false},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 200,
         "", false, false},
        {"chunk longer than said",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", 200, "ab", false,
         false},
        {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\nabcd", 200, "", false, false},
    };
    for (const Case& c : cases) {
        // Single bytes split every line end and chunk size; pieces of four cut at varying places.
        for (qsizetype piece : {qsizetype(0), qsizetype(1), qsizetype(4)}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Outcome out = run(c.answer, piece);
            EXPECT_EQ(out.done, c.ok);
            // The connection has ended in every case, so an answer is either done or failed, with
            // nothing in between.
            EXPECT_EQ(out.failed, !c.ok);
            EXPECT_EQ(out.truncated, c.truncated);
            EXPECT_EQ(out.parser.status(), c.status);
            EXPECT_EQ(out.body, c.body);
        }
    }
}

TEST(HttpResponseParser, HeadersAreReadInAnyCaseAndFoldedLinesJoin) {
    const Outcome out = run("HTTP/1.1 302 Found It\r\nlocation: /next\r\nICY-Name: A\r\n  B\r\n"
                            "icy-name: second\r\nContent-Length: 0\r\n\r\n",
                            3);
    EXPECT_TRUE(out.done);
    EXPECT_EQ(out.parser.reason(), "Found It");
    EXPECT_EQ(out.parser.header("Location"), "/next");
    // The line break and the indent of the folded line become one space.
    EXPECT_EQ(out.parser.header("icy-name"), "A B"); // the first when repeated
    EXPECT_FALSE(out.parser.hasHeader("Content-Type"));
}

TEST(HttpResponseParser, ALiveBodyIsNotCompleteWhileTheConnectionLasts) {
    // The last argument leaves the connection open. Without a length only its end could complete
    // this body, so the answer is neither done nor failed.
    const Outcome out = run("ICY 200 OK\r\n\r\nabc", 0, false);
    EXPECT_TRUE(out.parser.headersDone());
    EXPECT_FALSE(out.done);
    EXPECT_FALSE(out.failed);
    EXPECT_FALSE(out.parser.contentLength().has_value());
}

TEST(HttpResponseParser, EndlessHeadersFailInsteadOfGrowing) {
    HttpResponseParser parser;
    QByteArray body;
    parser.feed("HTTP/1.1 200 OK\r\n", body);
    // Each line is 1012 bytes, so a hundred come to about 101 KB; the parser's limit has to be
    // below that for the test to pass.
    const QByteArray line = "X-Filler: " + QByteArray(1000, 'x') + "\r\n";
    for (int i = 0; i < 100 && !parser.failed(); ++i)
        parser.feed(line, body);
    EXPECT_TRUE(parser.failed());
    // Too much was sent, not too little, so this must not look like a cut connection.
    EXPECT_FALSE(parser.truncated());
}
