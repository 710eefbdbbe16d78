// MPEG audio frames for the reader's tests: 320 kbit/s (1044 bytes each), every frame's
// body its own, so that any run of them is found in a stream in one place only.
#pragma once

#include <QByteArray>

namespace tunivox::test {

inline QByteArray mpegFrames(int from, int to) {
    QByteArray out;
    for (int i = from; i < to; ++i) {
        QByteArray frame(1044, Qt::Uninitialized);
        for (int k = 0; k < frame.size(); ++k)
            frame[k] = static_cast<char>((i * 31 + k * 7 + (k >> 8) * 13) % 251);
        frame.replace(0, 4, QByteArray("\xff\xfb\xe0\x00", 4));
        frame.replace(4, 4, QByteArray::number(i, 36).rightJustified(4, '0'));
        out += frame;
    }
    return out;
}

} // namespace tunivox::test
