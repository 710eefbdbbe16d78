// The cover art loader's steps under their own error trap.
#include "CoverLoader.h"

#include "PictureFetcher.h"

namespace tunivox {

CoverLoader::CoverLoader(PictureSource source, ErrorBox box)
    : m_source(std::move(source)), m_box(std::move(box)) {}

CoverLoader::CoverLoader(PictureFetcher& fetcher, ErrorBox box)
    : CoverLoader(
          [this, &fetcher](const QString& address, PictureDelivery done) {
              fetcher.cancelAll();
              fetcher.fetchLater(address, &m_receiver, std::move(done));
          },
          std::move(box)) {}

void CoverLoader::OLELoadPicture(QString address, PictureDelivery done) {
    UnitRunner trap(QStringLiteral("LoadPicture"), m_box);
    // Start the fetch; from then on the picture, or no picture, is the source's to deliver.
    // Ignore after a failure here ends the load with no picture, as does Abort; the mouse
    // pointer is not touched either way.
    bool started = false;
    trap.run([&] {
        if (!m_source)
            throw errors::objectNotSet();
        m_source(address, done);
        started = true;
    });
    if (!started && done)
        done(QImage());
}

PictureLoader CoverLoader::asLoader() {
    return [this](const QString& address, PictureDelivery done) { OLELoadPicture(address, std::move(done)); };
}

} // namespace tunivox
