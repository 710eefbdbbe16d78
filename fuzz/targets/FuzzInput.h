// Small helpers shared by the fuzz entry points.
#pragma once

#include "player/core/Playlist.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tunivox::fuzz {

inline QByteArray bytesOf(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A broken promise of the code under test is a finding, like a crash; it aborts in every
// build type (assert() is gone in release builds).
#define TUNIVOX_FUZZ_CHECK(condition)                                                                        \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);               \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

// Parses the bytes as one playlist format and walks what came out, as the player does.
inline void parsePlaylistAs(PayloadKind kind, const uint8_t* data, size_t size) {
    const auto list = parsePlaylist(kind, bytesOf(data, size), QUrl("http://127.0.0.1/base/list"));
    if (!list)
        return;
    for (const PlaylistEntry& entry : list->entries) {
        for (const QString& ref : entry.refs)
            isFetchable(QUrl(ref));
        for (int i = 0; i < entry.attributes.count(); ++i)
            TUNIVOX_FUZZ_CHECK(entry.attributes.contains(entry.attributes.nameAt(i)));
    }
}

} // namespace tunivox::fuzz
