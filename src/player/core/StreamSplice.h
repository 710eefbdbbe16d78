// Where a fresh connection to a live stream takes over from one that stalled, so that the
// feed gets no audio twice and no cut frame in the middle of its bytes. A new listener of
// an Icecast mount gets the same bytes as every other listener, starting with a burst of
// the last seconds (after the stream's Ogg header pages, for Ogg). So:
// - the end of what the feed got from the old connection is looked for in the fresh
//   bytes; found, the fresh stream carries on right after it, byte for byte;
// - not found once the burst is over (the stall outlasted the burst), the audio in
//   between is gone from the server: the fresh stream joins at its first MPEG frame run,
//   or, for Ogg, at its first page after the header pages of the same logical stream (the
//   decoder set up by the old headers carries on; a stream with another serial is a new
//   chain and joins with its headers); anything else joins at its first byte.
// Pure: the caller passes in the bytes, its clock and the stream's rate.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <deque>
#include <optional>
#include <utility>

namespace tunivox {

class StreamSplice {
public:
    enum class Format { Mpeg, Ogg, Other };
    enum class Join { NotYet, AfterOverlap, AtBoundary };

    static constexpr qsizetype kTailBytes = 16 * 1024;    // of the old stream, kept for this
    static constexpr qsizetype kMatchBytes = 2048;        // of its end, looked for in the fresh bytes
    static constexpr qsizetype kMinMatchBytes = 256;      // less than that proves nothing
    static constexpr qsizetype kSearchBytes = 512 * 1024; // the fresh bytes held while looking, at most
    // The burst is over once the fresh bytes over this window came at no more than twice
    // the stream's rate; with the rate unknown, after kJoinWaitMs.
    static constexpr qint64 kSettleWindowMs = 100;
    static constexpr qint64 kJoinWaitMs = 1000;

    // `oldTail`: the last audio bytes the feed got (its last kTailBytes are enough).
    StreamSplice(QByteArray oldTail, Format format);

    // The fresh connection's next audio bytes, come at `nowMs`.
    void add(qint64 nowMs, const QByteArray& fresh);
    // Joins at a boundary if no overlap was found and the burst is over.
    void settle(qint64 nowMs, std::optional<double> bytesPerMs);

    Join join() const { return m_join; }
    // Joined, with audio past the join: the fresh stream has brought something new.
    bool delivers() const { return m_join != Join::NotYet && m_fresh.size() > m_joinAt; }
    // The fresh bytes from the join on, once joined; the fresh connection's later bytes
    // follow them as they come.
    QByteArray takeJoined();

private:
    void findOverlap();
    void joinAtBoundary(bool force);
    qsizetype oggBoundary() const;

    QByteArray m_match; // the old stream's last bytes
    Format m_format;
    std::optional<quint32> m_oldSerial; // Ogg: the logical stream the old bytes were in
    QByteArray m_fresh;
    qsizetype m_searchedTo = 0;
    qint64 m_firstAt = -1;
    std::deque<std::pair<qint64, qsizetype>> m_recent; // (time, bytes) within the settle window
    Join m_join = Join::NotYet;
    qsizetype m_joinAt = 0;
};

} // namespace tunivox
