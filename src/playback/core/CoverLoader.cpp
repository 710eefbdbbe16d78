// The cover art loader's steps under their own error trap.
#include "playback/core/CoverLoader.h"

#include "platform/PictureFetcher.h"

#include <utility>

namespace tunivox {

CoverLoader::CoverLoader(PictureSource source, ErrorBox box)
    : m_source(std::move(source)), m_box(std::move(box)) {}

CoverLoader::CoverLoader(PictureFetcher& fetcher, ErrorBox box)
    : CoverLoader([this, &fetcher](const QString& address,
                                   PictureDelivery done) { fetchOnce(fetcher, address, std::move(done)); },
                  std::move(box)) {}

void CoverLoader::fetchOnce(PictureFetcher& fetcher, const QString& address, PictureDelivery done) {
    const quint64 load = ++m_loads;
    if (m_fetching == address) {
        m_fetchingDone = std::move(done);
        return;
    }
    fetcher.cancelAll();
    m_fetching.reset();
    m_fetchingDone = {};
    if (const std::optional<QImage> kept = m_pictures.find(address)) {
        // Later, as a fetched picture would come, and only if no newer load came meanwhile.
        QMetaObject::invokeMethod(
            &m_receiver,
            [this, load, picture = *kept, done = std::move(done)] {
                if (load == m_loads && done)
                    done(picture);
            },
            Qt::QueuedConnection);
        return;
    }
    m_fetching = address;
    m_fetchingDone = std::move(done);
    fetcher.fetchLater(address, &m_receiver, [this, address](const QImage& picture) {
        m_pictures.insert(address, picture);
        if (m_fetching != address)
            return;
        m_fetching.reset();
        if (const PictureDelivery done = std::exchange(m_fetchingDone, {}))
            done(picture);
    });
}

void CoverLoader::OLELoadPicture(QString address, PictureDelivery done) {
    ErrorTrap trap(QStringLiteral("LoadPicture"), m_box);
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
