#include "BackgroundPicture.h"

#include <QImageReader>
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

} // namespace tunivox
