/*
 * Pictures sit in a list ordered by use, next to a running total of their bytes. A hit moves to
 * the front, so eviction takes from the back. Every removal goes through one helper that keeps the
 * total right.
 */
#include "platform/PictureCache.h"

#include <algorithm>

namespace tunivox {

PictureCache::PictureCache(int maxPictures, qint64 maxBytes)
    : m_maxPictures(std::max(1, maxPictures)), m_maxBytes(std::max<qint64>(0, maxBytes)) {}

std::optional<QImage> PictureCache::find(const QString& address) {
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&](const Entry& kept) { return kept.address == address; });
    if (entry == m_entries.end())
        return std::nullopt;
    m_entries.splice(m_entries.begin(), m_entries, entry);
    return m_entries.front().picture;
}

void PictureCache::insert(const QString& address, const QImage& picture) {
    const auto old = std::find_if(m_entries.begin(), m_entries.end(),
                                  [&](const Entry& kept) { return kept.address == address; });
    // Dropped before the size check, so an oversized replacement leaves nothing kept for the
    // address.
    if (old != m_entries.end())
        remove(old);
    const qint64 size = picture.sizeInBytes();
    if (size > m_maxBytes)
        return;
    m_entries.push_front({address, picture});
    m_bytes += size;
    // With a bound of 2, a third picture pushes out the last. The new one fits alone, so it stays.
    while (count() > m_maxPictures || m_bytes > m_maxBytes)
        remove(std::prev(m_entries.end()));
}

void PictureCache::forgetFailures() {
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        const auto next = std::next(entry);
        if (entry->picture.isNull())
            remove(entry);
        entry = next;
    }
}

void PictureCache::remove(std::list<Entry>::iterator entry) {
    // Subtracted first, since erasing destroys the picture.
    m_bytes -= entry->picture.sizeInBytes();
    m_entries.erase(entry);
}

} // namespace tunivox
