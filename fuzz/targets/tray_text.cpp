// Copying a text into a fixed field of the tray's notification record stays inside the
// field and always leaves a final NUL unit. The first byte picks the field size (2..257
// bytes); the rest is the text's UTF-16 units, unpaired surrogates included.
#include "FuzzInput.h"
#include "desktop/core/clsTray.h"

#include <QString>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::size_t fieldBytes = std::size_t(data[0]) + 2;
    std::u16string units((size - 1) / 2, u'\0');
    std::memcpy(units.data(), data + 1, units.size() * 2); // the input need not be aligned
    const QString text(reinterpret_cast<const QChar*>(units.data()), qsizetype(units.size()));
    // Exactly the field's size on the heap, so that one byte past it is caught.
    std::vector<uint8_t> field(fieldBytes, 0xAA);
    tunivox::clsTray::CopyTextToField(text, field.data(), field.size());
    if (text.isEmpty()) {
        for (uint8_t byte : field)
            TUNIVOX_FUZZ_CHECK(byte == 0xAA);
        return 0;
    }
    TUNIVOX_FUZZ_CHECK(field[fieldBytes - 2] == 0 && field[fieldBytes - 1] == 0);
    const std::size_t copied = std::min<std::size_t>(std::size_t(text.size()) * 2, fieldBytes - 2);
    for (std::size_t i = 0; i < copied; ++i) {
        const char16_t unit = text.at(qsizetype(i / 2)).unicode();
        TUNIVOX_FUZZ_CHECK(field[i] == uint8_t(i % 2 == 0 ? unit & 0xFF : unit >> 8));
    }
    for (std::size_t i = copied; i < fieldBytes; ++i)
        TUNIVOX_FUZZ_CHECK(field[i] == 0);
    return 0;
}
