// The lenient number reader takes any text; rounding to 16 bits throws only its overflow
// error.
#include "FuzzInput.h"
#include "platform/LenientNumber.h"
#include "platform/TrapError.h"

#include <QString>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tunivox;
    const double value =
        readLeadingNumber(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    try {
        roundToInt16(value);
    } catch (const TrapError&) {
    }
    return 0;
}
