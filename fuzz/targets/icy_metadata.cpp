// An ICY metadata block, and the StreamTitle split into Artist and TITLE, take any bytes.
#include "FuzzInput.h"
#include "player/core/IcyMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tunivox;
    const QByteArray block = fuzz::bytesOf(data, size);
    const MediaAttributes icy = parseIcyMetadata(block);
    const QString streamTitle = icy.value("StreamTitle");
    const MediaAttributes split = attributesFromStreamTitle(streamTitle);
    TUNIVOX_FUZZ_CHECK(split.value("StreamTitle") == streamTitle);
    // The title never grows: the split only takes text away.
    TUNIVOX_FUZZ_CHECK(split.value("TITLE").size() <= streamTitle.size());
    attributesFromStreamTitle(decodeIcyText(block));
    return 0;
}
