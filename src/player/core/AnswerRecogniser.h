// Tells what an answer is (media, HLS, a playlist of some kind, or nothing the player
// takes) from its declared Content-Type and first body bytes, as they come in pieces. It
// keeps those bytes, and the ICY blocks met among them at their places, to be handed on
// once the answer is known. No I/O and no clock: it says when to decide, or how long the
// caller may wait for more first.
#pragma once

#include "player/core/MediaBytes.h"
#include "player/core/Playlist.h"

#include <QByteArray>
#include <utility>
#include <vector>

namespace tunivox {

class AnswerRecogniser {
public:
    static constexpr qsizetype kSniffBytes = 4096;      // what the recogniser looks at
    static constexpr qsizetype kEarlySniffBytes = 1024; // enough to tell media that says what it is
    static constexpr int kSniffWaitMs = 300;            // a slow answer is recognised on what came so far
    static constexpr int kProofWaitMs = 20;             // for the rest of a media frame that proves the type

    // What to do after a piece: decide now, or wait at most `waitMs` for more (`shorten`:
    // cut a longer wait already running down to it; else a wait already running stands).
    struct Step {
        bool decideNow = false;
        int waitMs = 0;
        bool shorten = false;
    };

    explicit AnswerRecogniser(QByteArray contentType = {}) : m_contentType(std::move(contentType)) {}

    Step addAudio(const QByteArray& bytes);
    // An ICY block, placed after the audio bytes added so far.
    void addMetadata(const QByteArray& block) { m_metadata.emplace_back(m_head.size(), block); }

    bool isEmpty() const { return m_head.isEmpty(); }
    PayloadKind kind() const;
    // The decoder type the first bytes prove (decoderCapsFor); empty if they prove none.
    QByteArray decoderCaps() const { return decoderCapsFor(m_head); }
    const QByteArray& head() const { return m_head; }
    // (audio bytes before it, block), in order.
    const std::vector<std::pair<qsizetype, QByteArray>>& metadata() const { return m_metadata; }
    QByteArray takeHead() { return std::exchange(m_head, QByteArray()); }

private:
    QByteArray m_contentType;
    QByteArray m_head;
    std::vector<std::pair<qsizetype, QByteArray>> m_metadata;
};

// A playlist's body as it arrives, bounded in size.
class PlaylistCollector {
public:
    static constexpr qsizetype kMaxBytes = 4 << 20;

    explicit PlaylistCollector(QByteArray first = {}) : m_body(std::move(first)) {}
    // False once the playlist is larger than kMaxBytes.
    bool add(const QByteArray& bytes) {
        m_body += bytes;
        return m_body.size() <= kMaxBytes;
    }
    const QByteArray& body() const { return m_body; }

private:
    QByteArray m_body;
};

} // namespace tunivox
