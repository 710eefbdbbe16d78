// The window caption's now-playing line: shown whole, or scrolled one character per
// tick while the window is minimised (it is hidden then, but its caption still counts:
// task lists and window lists read it).
#pragma once

#include <QString>
#include <optional>

namespace tunivox {

class CaptionMarquee {
public:
    // One timer tick. Returns the caption to show, or nothing when there is no line yet
    // (the caption then keeps whatever it shows).
    std::optional<QString> tick(const QString& captionText, bool minimised);

    QString m_ScrollText;
    int m_ScrollPos = 0; // 1-based start of the shown part; kept across restores
};

} // namespace tunivox
