#include "player/core/StreamSplice.h"

#include "player/core/MediaBytes.h"

#include <algorithm>

namespace tunivox {

StreamSplice::StreamSplice(QByteArray oldTail, Format format) : m_format(format) {
    if (oldTail.size() >= kMinMatchBytes)
        m_match = oldTail.right(kMatchBytes);
    if (format == Format::Ogg) {
        // The last page header of the old bytes names its logical stream.
        for (qsizetype at = oldTail.lastIndexOf("OggS"); at >= 0; at = oldTail.lastIndexOf("OggS", at - 1)) {
            if (const auto page = oggPageHeader(QByteArrayView(oldTail).sliced(at))) {
                m_oldSerial = page->serial;
                break;
            }
            if (at == 0)
                break;
        }
    }
}

void StreamSplice::add(qint64 nowMs, const QByteArray& fresh) {
    if (fresh.isEmpty())
        return;
    m_fresh += fresh;
    if (m_join != Join::NotYet)
        return; // kept for takeJoined
    if (m_firstAt < 0)
        m_firstAt = nowMs;
    m_recent.emplace_back(nowMs, fresh.size());
    findOverlap();
    if (m_join == Join::NotYet && m_fresh.size() >= kSearchBytes)
        joinAtBoundary(true);
}

void StreamSplice::findOverlap() {
    if (m_match.isEmpty())
        return;
    const qsizetype from = std::max<qsizetype>(0, m_searchedTo - m_match.size() + 1);
    const qsizetype at = m_fresh.indexOf(m_match, from);
    if (at >= 0) {
        m_join = Join::AfterOverlap;
        m_joinAt = at + m_match.size();
        return;
    }
    m_searchedTo = m_fresh.size();
}

void StreamSplice::settle(qint64 nowMs, std::optional<double> bytesPerMs) {
    if (m_join != Join::NotYet || m_firstAt < 0)
        return;
    bool burstOver = false;
    if (!bytesPerMs || m_match.isEmpty()) {
        burstOver = m_match.isEmpty() || nowMs - m_firstAt >= kJoinWaitMs;
    } else if (nowMs - m_firstAt >= kSettleWindowMs) {
        while (!m_recent.empty() && m_recent.front().first <= nowMs - kSettleWindowMs)
            m_recent.pop_front();
        qsizetype lately = 0;
        for (const auto& [at, bytes] : m_recent)
            lately += bytes;
        burstOver = double(lately) <= 2.0 * *bytesPerMs * double(kSettleWindowMs);
    }
    if (burstOver)
        joinAtBoundary(false);
}

// Joins where the fresh stream can be taken up without a cut frame; `force`: at its first
// byte if no such place is in it.
void StreamSplice::joinAtBoundary(bool force) {
    qsizetype at = 0;
    switch (m_format) {
    case Format::Mpeg:
        at = mpegFrameRunAt(m_fresh);
        break;
    case Format::Ogg:
        at = oggBoundary();
        break;
    case Format::Other:
        break;
    }
    if (at < 0 && !force)
        return; // more bytes will show the place
    m_join = Join::AtBoundary;
    m_joinAt = std::max<qsizetype>(0, at);
    m_recent.clear();
}

// The first page after the header pages of the old logical stream; the first page itself
// when it begins another stream (a new chain); -1 when it is not in the bytes yet.
qsizetype StreamSplice::oggBoundary() const {
    const QByteArrayView fresh(m_fresh);
    qsizetype at = fresh.indexOf("OggS");
    while (at >= 0) {
        const QByteArrayView rest = fresh.sliced(at);
        const auto page = oggPageHeader(rest);
        if (!page) {
            if (rest.size() < 27 || rest.size() < 27 + static_cast<uchar>(rest[26]))
                return -1;                      // its header is not all here yet
            at = fresh.indexOf("OggS", at + 1); // "OggS" inside a page's body
            continue;
        }
        const bool oldHeaders = m_oldSerial && page->serial == *m_oldSerial && page->granule == 0;
        if (!oldHeaders)
            return at;
        if (at + page->length + 27 > fresh.size())
            return -1;
        at += page->length;
    }
    return -1;
}

QByteArray StreamSplice::takeJoined() {
    if (m_join == Join::NotYet)
        return {};
    QByteArray joined = m_fresh.mid(m_joinAt);
    m_fresh.clear();
    m_joinAt = 0;
    return joined; // what comes later goes to the feed as it is
}

} // namespace tunivox
