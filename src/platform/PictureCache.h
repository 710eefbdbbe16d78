// The covers a station has shown, kept decoded by address, so that a cover that stays while
// the titles change (one album, many songs) is fetched once. Bounded in pictures and in
// bytes; the least recently used goes first. An address that gave no picture is remembered
// too (it costs no bytes), until forgotten, so a missing cover is not asked for at every
// title either.
#pragma once

#include <QImage>
#include <QString>
#include <list>
#include <optional>

namespace tunivox {

class PictureCache {
public:
    static constexpr int DefaultMaxPictures = 8;
    static constexpr qint64 DefaultMaxBytes = 16 * 1024 * 1024;

    explicit PictureCache(int maxPictures = DefaultMaxPictures, qint64 maxBytes = DefaultMaxBytes);

    // The picture kept for `address` (a null image for an address that gave no picture), or
    // nothing when the address is not kept. A hit counts as a use.
    std::optional<QImage> find(const QString& address);
    // Keeps what `address` gave, in place of what was kept for it. A picture larger than the
    // byte bound on its own is not kept.
    void insert(const QString& address, const QImage& picture);
    // Forgets the addresses that gave no picture: their server may answer now.
    void forgetFailures();

    int count() const { return static_cast<int>(m_entries.size()); }
    qint64 bytes() const { return m_bytes; }

private:
    struct Entry {
        QString address;
        QImage picture;
    };
    void remove(std::list<Entry>::iterator entry);

    int m_maxPictures;
    qint64 m_maxBytes;
    qint64 m_bytes = 0;
    std::list<Entry> m_entries; // the most recently used first
};

} // namespace tunivox
