#include "ui/core/BackgroundPicture.h"

#include <QImageReader>
#include <QPainter>
#include <utility>

namespace tunivox {

BackgroundPicture::BackgroundPicture(QString path) : m_path(std::move(path)) {
    m_naturalSize = QImageReader(m_path).size();
}

void BackgroundPicture::prepare(QSize largest) {
    m_prepared = largest.boundedTo(m_naturalSize);
    shownPart(largest);
}

const QImage& BackgroundPicture::shownPart(QSize windowSize) {
    m_pieces.clear();
    m_held = QRegion();
    m_trimmed = false;
    const QSize wanted = windowSize.boundedTo(m_naturalSize);
    // A window shown at its design size first and maximised next would otherwise have its
    // part cut down and then decoded again.
    if (!wanted.isEmpty() && !m_part.isNull() && m_part.size() == m_prepared &&
        m_prepared.expandedTo(wanted) == m_prepared)
        return m_part;
    if (wanted.isEmpty()) {
        m_part = QImage();
        return m_part;
    }
    if (m_part.size() == wanted)
        return m_part;
    if (m_part.width() >= wanted.width() && m_part.height() >= wanted.height()) {
        m_part = m_part.copy(QRect(QPoint(0, 0), wanted));
        return m_part;
    }
    // Decoding only the shown rows and columns keeps the full-size picture (9 MiB at
    // 1877 x 1252) out of memory; the part is kept with three bytes a pixel, the same
    // colours as the decoder's four.
    m_part = QImage();
    QImageReader reader(m_path);
    reader.setClipRect(QRect(QPoint(0, 0), wanted));
    QImage decoded = reader.read();
    ++m_decodes;
    if (decoded.format() == QImage::Format_RGB32)
        decoded.convertTo(QImage::Format_RGB888);
    m_part = std::move(decoded);
    return m_part;
}

void BackgroundPicture::keepOnly(const QRegion& shown) {
    if (m_part.isNull())
        return; // pieces already, or nothing held
    const QRegion held = shown & QRect(QPoint(0, 0), m_part.size());
    std::vector<Piece> pieces;
    pieces.reserve(static_cast<size_t>(held.rectCount()));
    for (const QRect& place : held)
        pieces.push_back({place, m_part.copy(place)});
    m_part = QImage();
    m_pieces = std::move(pieces);
    m_held = held;
    m_trimmed = true;
}

void BackgroundPicture::paint(QPainter& painter, QSize windowSize, const QRegion& needed,
                              const QBrush& beyond) {
    const QRect window(QPoint(0, 0), windowSize);
    const QRect picture(QPoint(0, 0), windowSize.boundedTo(m_naturalSize));
    QRegion painted;
    if (m_trimmed && ((needed & picture) - m_held).isEmpty()) {
        for (const Piece& piece : m_pieces)
            painter.drawImage(piece.place.topLeft(), piece.pixels);
        painted = m_held;
    } else {
        const QImage& part = shownPart(windowSize);
        if (!part.isNull())
            painter.drawImage(QPoint(0, 0), part);
        painted = QRect(QPoint(0, 0), part.size());
    }
    // Only where the photograph is needed: what opaque controls cover they paint themselves.
    for (const QRect& rest : (QRegion(window) - painted) & needed)
        painter.fillRect(rest, beyond);
}

qsizetype BackgroundPicture::heldBytes() const {
    qsizetype bytes = m_part.sizeInBytes();
    for (const Piece& piece : m_pieces)
        bytes += piece.pixels.sizeInBytes();
    return bytes;
}

} // namespace tunivox
