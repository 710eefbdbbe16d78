// The HTTP answer reader takes any bytes, in pieces of any size, and ends the same way
// whatever the pieces were. The first byte sets the piece size (1..64); the rest is the
// connection's bytes.
#include "FuzzInput.h"
#include "player/core/HttpResponseParser.h"

namespace {
struct Outcome {
    QByteArray body;
    bool done, failed, headersDone;
    int status;
};

Outcome readInPieces(const QByteArray& connection, qsizetype pieceSize) {
    tunivox::HttpResponseParser parser;
    Outcome out{};
    for (qsizetype pos = 0; pos < connection.size(); pos += pieceSize)
        parser.feed(connection.mid(pos, pieceSize), out.body);
    parser.feedEnd();
    TUNIVOX_FUZZ_CHECK(parser.done() || parser.failed());
    if (parser.headersDone() && parser.contentLength() && !parser.chunked())
        TUNIVOX_FUZZ_CHECK(out.body.size() <= *parser.contentLength());
    parser.header("Content-Type");
    out.done = parser.done();
    out.failed = parser.failed();
    out.headersDone = parser.headersDone();
    out.status = parser.status();
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const qsizetype pieceSize = data[0] % 64 + 1;
    const QByteArray connection = tunivox::fuzz::bytesOf(data + 1, size - 1);
    const Outcome whole = readInPieces(connection, connection.size() + 1);
    const Outcome pieces = readInPieces(connection, pieceSize);
    TUNIVOX_FUZZ_CHECK(whole.body.size() <= connection.size());
    TUNIVOX_FUZZ_CHECK(whole.body == pieces.body);
    TUNIVOX_FUZZ_CHECK(whole.done == pieces.done && whole.failed == pieces.failed);
    TUNIVOX_FUZZ_CHECK(whole.headersDone == pieces.headersDone && whole.status == pieces.status);
    return 0;
}
