// The cover art loader: `OLELoadPicture` turns an address into a picture, or into no
// picture, silently. The picture arrives later, never holding up the window; errors of the
// loader's own steps (the loader itself failing) go through the "LoadPicture" error trap; a
// picture that cannot be had is no error.
#pragma once

#include "platform/ErrorTrap.h"
#include "platform/PictureCache.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace tunivox {

class PictureFetcher;

// Where a loaded picture goes: the picture, or a null image for no picture.
using PictureDelivery = std::function<void(const QImage& picture)>;

// What `GetInfo` and the cover's double-click call: starts loading `address`; `done` gets
// the picture or no picture, at once or later from the event loop.
using PictureLoader = std::function<void(const QString& address, PictureDelivery done)>;

class CoverLoader {
public:
    // The source that starts a fetch and delivers its picture later; it may throw TrapError
    // when it cannot be used at all, before starting anything.
    using PictureSource = std::function<void(const QString& address, PictureDelivery done)>;

    CoverLoader(PictureSource source, ErrorBox box);
    // Fetches through `fetcher` (http/https only, bounded), which must outlive the loader.
    // One fetch at a time: a new load for another address cancels the one still running,
    // whose picture nobody would show any more; a load for the address being fetched takes
    // the place of the earlier load and waits for the same transfer. What an address gave is
    // kept (PictureCache) and given again without a fetch, from the event loop.
    CoverLoader(PictureFetcher& fetcher, ErrorBox box);

    // Another station is tuned: addresses that gave no picture are asked for again.
    void newTune() { m_pictures.forgetFailures(); }

    // Starts loading; `done` runs exactly once, unless a newer load cancels this one or the
    // loader is destroyed first. After a loader error answered with Ignore or Abort, it runs
    // at once with no picture.
    void OLELoadPicture(QString address, PictureDelivery done);

    // The loader as a function object, for NowPlaying. The CoverLoader must outlive it.
    PictureLoader asLoader();

private:
    // Through the fetcher: the cache, else the transfer under way for the address, else a new one.
    void fetchOnce(PictureFetcher& fetcher, const QString& address, PictureDelivery done);

    PictureSource m_source;
    ErrorBox m_box;
    PictureCache m_pictures;
    std::optional<QString> m_fetching; // the address of the transfer under way, if any
    PictureDelivery m_fetchingDone;    // the newest load waiting for it
    quint64 m_loads = 0;               // numbers the loads: a newer one supersedes a kept picture's delivery
    QObject m_receiver;                // deliveries from the fetcher end with the loader
};

} // namespace tunivox
