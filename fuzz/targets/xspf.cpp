// The Xspf playlist reader takes any bytes.
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tunivox::fuzz::parsePlaylistAs(tunivox::PayloadKind::Xspf, data, size);
    return 0;
}
