#include "player/core/AnswerRecogniser.h"
#include "player/core/MediaBytes.h"
#include "player/core/PayloadSniffer.h"

namespace tunivox {

AnswerRecogniser::Step AnswerRecogniser::addAudio(const QByteArray& bytes) {
    m_head += bytes;
    if (m_head.size() >= kSniffBytes)
        return {true};
    if (m_head.size() >= kEarlySniffBytes && sniffPayload(m_contentType, m_head) == PayloadKind::Media) {
        // Media is decided at once, unless the next bytes may prove its type and so spare
        // the decoder its own search; they come in the same server turn, or not soon.
        if (!decoderCapsMayFollow(m_head))
            return {true};
        return {false, kProofWaitMs, true};
    }
    return {false, kSniffWaitMs, false};
}

PayloadKind AnswerRecogniser::kind() const {
    return sniffPayload(m_contentType, m_head.left(kSniffBytes));
}

} // namespace tunivox
