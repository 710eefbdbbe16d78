// The cover art loader's steps under their own error trap.
#include "CoverLoader.h"

#include "PictureFetcher.h"

namespace tunivox {

CoverLoader::CoverLoader(PictureSource source, ErrorBox box)
    : m_source(std::move(source)), m_box(std::move(box)) {}

CoverLoader::CoverLoader(const PictureFetcher& fetcher, ErrorBox box)
    : CoverLoader([&fetcher](const QString& address) { return fetcher.fetch(address); }, std::move(box)) {}

QImage CoverLoader::OLELoadPicture(QString address) {
    UnitRunner trap(QStringLiteral("LoadPicture"), m_box);
    // 1. No picture until one has been received.
    QImage picture;
    // 2. Fetch and decode. Ignore after a failure here ends the function with no picture,
    // as does Abort; the mouse pointer is not touched either way.
    trap.run([&] {
        if (!m_source)
            throw errors::objectNotSet();
        picture = m_source(address);
    });
    // 3. What was received, or no picture.
    return trap.aborted() ? QImage() : picture;
}

PictureLoader CoverLoader::asLoader() {
    return [this](const QString& address) { return OLELoadPicture(address); };
}

} // namespace tunivox
