// What the now-playing logic needs of the main window, as a small interface so that the
// logic runs (and is tested) without a window. The main window implements it. The logic
// keeps the texts it builds; the view is told whole texts and only shows them.
#pragma once

#include "platform/MousePointer.h"

#include <QImage>
#include <QString>

namespace tunivox {

class NowPlayingView {
public:
    virtual ~NowPlayingView() = default;
    virtual void setMousePointer(int style) = 0;
    virtual void setWindowCaption(const QString& caption) = 0;
    virtual void setStatusText(const QString& text) = 0;     // lblStatus
    virtual void setInfoCaption(const QString& caption) = 0; // lblinfo, shown with the "&&" rule
    virtual void setAttributesText(const QString& text) = 0; // Text1
    // The now-playing line that the caption timer shows (m_CaptionText).
    virtual void setCaptionLine(const QString& line) = 0;
    // Picture1: a null image is the empty picture; the box takes the picture's size.
    virtual void setCoverPicture(const QImage& picture) = 0;
    virtual void setCoverVisible(bool visible) = 0;
    virtual void raiseCover() = 0;
    virtual int coverTop() const = 0;    // pixels
    virtual int coverHeight() const = 0; // pixels
    virtual double windowHeightTwips() const = 0;
    virtual double twipsPerPixelY() const = 0;
};

// The tray as the now-playing display uses it: its tooltip and a refresh.
class TrayTooltipSink {
public:
    virtual ~TrayTooltipSink() = default;
    virtual void setTooltip(const QString& text) = 0;
    virtual void refresh() = 0;
};

} // namespace tunivox
