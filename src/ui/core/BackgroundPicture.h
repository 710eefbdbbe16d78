// The window's background photograph, held only as far as the window shows it: the
// picture is drawn at its natural size from the top-left corner, so a window smaller than
// the picture shows only its top-left part, and only that part is kept decoded. Once the
// window has settled, the pixels that opaque controls cover can be dropped as well.
#pragma once

#include <QBrush>
#include <QImage>
#include <QRegion>
#include <QSize>
#include <QString>
#include <vector>

class QPainter;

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

    // Keeps only the pixels of the part held that lie in `shown` (the window less what its
    // opaque controls cover), as pieces; the rest is dropped. A later paint that needs a
    // dropped pixel has the part decoded again.
    void keepOnly(const QRegion& shown);

    // Paints a window of `windowSize` where `needed` asks for the photograph: the picture
    // from the top-left corner, and `beyond` past it and where no pixel is held. Outside
    // `needed` (under opaque controls) no colour is filled in.
    void paint(QPainter& painter, QSize windowSize, const QRegion& needed, const QBrush& beyond);

    // The bytes of pixels held, whole part or pieces.
    qsizetype heldBytes() const;

    // How many times the picture has been decoded (each costs tens of milliseconds).
    int decodes() const { return m_decodes; }

private:
    struct Piece {
        QRect place;
        QImage pixels;
    };

    QString m_path;
    QSize m_naturalSize;
    QImage m_part;
    // After keepOnly: the pixels held instead of the part, and where they lie.
    std::vector<Piece> m_pieces;
    QRegion m_held;
    bool m_trimmed = false;
    QSize m_prepared;
    int m_decodes = 0;
};

} // namespace tunivox
