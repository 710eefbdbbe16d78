// The cover art loader: `OLELoadPicture` turns an address into a picture, or into no
// picture, silently. Errors of its own steps (the loader itself failing) go through the
// "LoadPicture" error trap; a picture that cannot be had is no error.
#pragma once

#include "UnitRunner.h"

#include <QImage>
#include <QString>
#include <functional>

namespace tunivox {

class PictureFetcher;

// What `GetInfo` and the cover's double-click call: address in, picture or null out.
using PictureLoader = std::function<QImage(const QString& address)>;

class CoverLoader {
public:
    // The source that fetches and decodes; it may throw TrapError when it cannot be used
    // at all. Null images mean no picture.
    using PictureSource = std::function<QImage(const QString& address)>;

    CoverLoader(PictureSource source, ErrorBox box);
    // Fetches through `fetcher` (http/https only, bounded), which must outlive the loader.
    CoverLoader(const PictureFetcher& fetcher, ErrorBox box);

    QImage OLELoadPicture(QString address);

    // The loader as a function object, for NowPlaying. The CoverLoader must outlive it.
    PictureLoader asLoader();

private:
    PictureSource m_source;
    ErrorBox m_box;
};

} // namespace tunivox
