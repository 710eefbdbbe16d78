// The window's background photograph, held only as far as the window shows it: the
// picture is drawn at its natural size from the top-left corner, so a window smaller than
// the picture shows only its top-left part, and only that part is kept decoded.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

namespace tunivox {

class BackgroundPicture {
public:
    // Reads only the picture's header; nothing is decoded until a part is asked for.
    explicit BackgroundPicture(QString path);

    QSize naturalSize() const { return m_naturalSize; }

    // The top-left part of the picture that a window of `windowSize` shows. A window that
    // grew past the part held has it decoded again from the compressed picture; one that
    // shrank has it cut down, without decoding. While the window is within the size
    // prepared for (below), the prepared part is returned whole: draw it clipped.
    const QImage& shownPart(QSize windowSize);

    // Decodes the part for the largest window expected (a maximised one), ahead of the
    // first paint, and keeps it while the window stays within that size.
    void prepare(QSize largest);

    // How many times the picture has been decoded (each costs tens of milliseconds).
    int decodes() const { return m_decodes; }

private:
    QString m_path;
    QSize m_naturalSize;
    QImage m_part;
    QSize m_prepared;
    int m_decodes = 0;
};

} // namespace tunivox
