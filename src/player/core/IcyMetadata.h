// ICY (SHOUTcast/Icecast) in-stream metadata: "StreamTitle='Artist - Title';StreamUrl='...';".
#pragma once

#include "player/core/MediaAttributes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <algorithm>
#include <utility>
#include <vector>

namespace tunivox {

// Parses one metadata block (NUL padding allowed) into StreamTitle, StreamUrl and any
// other key, as given. Text is UTF-8 (Latin-1 when it is not valid UTF-8).
MediaAttributes parseIcyMetadata(const QByteArray& block);

// A title that names its artist, as a StreamTitle does and as a source client writes an Ogg
// stream's TITLE: Artist and TITLE split at the first " - ", each trimmed (no " - ": all of it
// is TITLE and there is no Artist).
MediaAttributes artistAndTitleOf(const QString& title);

// The attributes a StreamTitle gives: artistAndTitleOf() it, plus StreamTitle itself.
MediaAttributes attributesFromStreamTitle(const QString& streamTitle);

// Text of an ICY header or metadata value: UTF-8, or Latin-1 when it is not valid UTF-8.
QString decodeIcyText(const QByteArray& bytes);

// Separates the metadata blocks that an ICY server interleaves with the audio when the
// request carried "Icy-MetaData: 1": after every `metaInterval` audio bytes comes one
// length byte (times 16) and that many metadata bytes. Bytes may arrive in chunks of any
// size; the state carries over between feeds. The HTTP reader takes every stream apart
// with it.
class IcyDeinterleaver {
public:
    struct Output {
        QByteArray audio;
        std::vector<QByteArray> metadata; // non-empty blocks, in order, padding included
    };

    // A metaInterval of 0 or less means the stream has no metadata: all bytes are audio.
    explicit IcyDeinterleaver(int metaInterval);

    // Walks `bytes` in stream order: audio(from, length) for each run of audio (a part of
    // `bytes`), metadata(block) for each non-empty block once whole. Either returning false
    // stops the walk there (the rest of `bytes` is dropped).
    template <typename Audio, typename Metadata>
    void split(QByteArrayView bytes, Audio&& audio, Metadata&& metadata);

    Output feed(QByteArrayView bytes); // split() gathered into one piece of audio
    void reset();                      // back to the start of a stream

private:
    enum class State { Audio, Length, Metadata };
    int m_interval;
    State m_state = State::Audio;
    qsizetype m_remaining; // audio bytes before the next length byte, or metadata bytes left
    QByteArray m_block;
};

template <typename Audio, typename Metadata>
void IcyDeinterleaver::split(QByteArrayView bytes, Audio&& audio, Metadata&& metadata) {
    if (m_interval <= 0) {
        if (!bytes.isEmpty())
            audio(qsizetype(0), bytes.size());
        return;
    }
    qsizetype pos = 0;
    while (pos < bytes.size()) {
        switch (m_state) {
        case State::Audio: {
            const qsizetype take = std::min(m_remaining, bytes.size() - pos);
            pos += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_state = State::Length;
            if (!audio(pos - take, take))
                return;
            break;
        }
        case State::Length:
            m_remaining = static_cast<uchar>(bytes[pos++]) * 16;
            if (m_remaining == 0) {
                m_state = State::Audio;
                m_remaining = m_interval;
            } else {
                m_state = State::Metadata;
                m_block.clear();
                m_block.reserve(m_remaining);
            }
            break;
        case State::Metadata: {
            const qsizetype take = std::min(m_remaining, bytes.size() - pos);
            m_block.append(bytes.sliced(pos, take));
            pos += take;
            m_remaining -= take;
            if (m_remaining == 0) {
                m_state = State::Audio;
                m_remaining = m_interval;
                if (!metadata(std::exchange(m_block, QByteArray())))
                    return;
            }
            break;
        }
        }
    }
}

} // namespace tunivox
