// ICY (SHOUTcast/Icecast) in-stream metadata: "StreamTitle='Artist - Title';StreamUrl='...';".
#pragma once

#include "MediaAttributes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

namespace tunivox {

// Parses one metadata block (NUL padding allowed) into StreamTitle, StreamUrl and any
// other key, as given. Text is UTF-8 (Latin-1 when it is not valid UTF-8).
MediaAttributes parseIcyMetadata(const QByteArray& block);

// The attributes a StreamTitle gives: Artist and TITLE split at the first " - "
// (no " - ": all of it is TITLE and there is no Artist), plus StreamTitle itself.
MediaAttributes attributesFromStreamTitle(const QString& streamTitle);

// Text of an ICY header or metadata value: UTF-8, or Latin-1 when it is not valid UTF-8.
QString decodeIcyText(const QByteArray& bytes);

// Separates the metadata blocks that an ICY server interleaves with the audio when the
// request carried "Icy-MetaData: 1": after every `metaInterval` audio bytes comes one
// length byte (times 16) and that many metadata bytes. Bytes may arrive in chunks of any
// size; the state carries over between feeds.
class IcyDeinterleaver {
public:
    struct Output {
        QByteArray audio;
        std::vector<QByteArray> metadata; // non-empty blocks, in order, padding included
    };

    // A metaInterval of 0 or less means the stream has no metadata: all bytes are audio.
    explicit IcyDeinterleaver(int metaInterval);

    Output feed(QByteArrayView bytes);
    void reset(); // back to the start of a stream

private:
    enum class State { Audio, Length, Metadata };
    int m_interval;
    State m_state = State::Audio;
    qsizetype m_remaining; // audio bytes before the next length byte, or metadata bytes left
    QByteArray m_block;
};

} // namespace tunivox
