#include "ui/core/CaptionMarquee.h"

namespace tunivox {

std::optional<QString> CaptionMarquee::tick(const QString& captionText, bool minimised) {
    if (captionText.isEmpty())
        return std::nullopt;
    if (!minimised)
        return captionText;
    ++m_ScrollPos;
    // Positions count UTF-16 units from 1; past the end the part is empty, which wraps.
    m_ScrollText = m_ScrollPos - 1 < captionText.size() ? captionText.mid(m_ScrollPos - 1) : QString();
    if (m_ScrollText.isEmpty()) {
        m_ScrollText = captionText;
        m_ScrollPos = 0;
    }
    return m_ScrollText;
}

} // namespace tunivox
