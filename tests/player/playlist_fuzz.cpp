// libFuzzer entry point: sniffing, every playlist reader and the ICY parsers must accept
// any bytes without crashing or hanging.
#include "IcyMetadata.h"
#include "Playlist.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tunivox;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    sniffPayload("", bytes);
    for (PayloadKind kind :
         {PayloadKind::Asx, PayloadKind::Pls, PayloadKind::M3u, PayloadKind::Xspf, PayloadKind::Reference}) {
        if (auto list = parsePlaylist(kind, bytes, QUrl("http://127.0.0.1/base/list"))) {
            for (const auto& entry : list->entries)
                for (const QString& ref : entry.refs)
                    isFetchable(QUrl(ref));
        }
    }
    const MediaAttributes icy = parseIcyMetadata(bytes);
    attributesFromStreamTitle(icy.value("StreamTitle"));
    IcyDeinterleaver deinterleaver(size > 0 ? data[0] % 16 : 0);
    deinterleaver.feed(bytes);
    return 0;
}
