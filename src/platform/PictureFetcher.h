// The picture loader the cover art uses: an address in, a decoded picture or nothing out,
// synchronously. Only http and https addresses are fetched, and every fetch is bounded in
// time, in bytes and in the size of the decoded picture, so that a slow, huge or hostile
// picture gives no picture instead of a frozen window or exhausted memory.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

namespace tunivox {

struct PictureFetchLimits {
    int totalTimeoutMs = 5000;         // the whole fetch, redirects included
    qint64 maxBytes = 8 * 1024 * 1024; // bytes read from the network
    QSize maxPixels{4096, 4096};       // decoded width and height
    int allocationLimitMiB = 128;      // process-wide QImageReader allocation limit
    int maxRedirects = 5;
};

class PictureFetcher {
public:
    explicit PictureFetcher(PictureFetchLimits limits = {});

    // Fetches and decodes the picture at `address`. A null image when the address is not
    // http/https, cannot be reached, answers with an error, runs past a limit or does not
    // hold a picture. Never throws for any of these. Blocks the calling thread; no event of
    // the calling thread is processed meanwhile.
    QImage fetch(const QString& address) const;

    // Decodes JPEG, PNG, GIF or BMP bytes within the limits; null otherwise.
    static QImage decode(const QByteArray& bytes, const PictureFetchLimits& limits);

    // The only addresses the program fetches: absolute http or https with a host.
    static bool isFetchable(const QUrl& url);

    const PictureFetchLimits& limits() const { return m_limits; }

private:
    PictureFetchLimits m_limits;
};

} // namespace tunivox
