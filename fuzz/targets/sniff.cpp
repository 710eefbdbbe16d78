// Recognising a response from its Content-Type and first bytes takes any bytes. The input's
// first line (up to 100 bytes) is the Content-Type, the rest the body; without a line break
// all of it is the body.
#include "FuzzInput.h"
#include "player/core/MediaBytes.h"
#include "player/core/PayloadSniffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tunivox;
    const QByteArray input = fuzz::bytesOf(data, size);
    const qsizetype eol = input.left(100).indexOf('\n');
    const QByteArray contentType = eol < 0 ? QByteArray() : input.left(eol);
    const QByteArray body = eol < 0 ? input : input.mid(eol + 1);
    const PayloadKind kind = sniffPayload(contentType, body);
    // Whatever was recognised as a playlist is then read as one.
    if (isPlaylist(kind))
        parsePlaylist(kind, body, QUrl("http://127.0.0.1/base/list"));
    decoderCapsFor(body);
    return 0;
}
