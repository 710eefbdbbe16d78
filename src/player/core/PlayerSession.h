// What the player does, apart from its widget: opens an address, walks a playlist's
// entries in order, keeps the current item and its attributes, reopens dropped live
// streams, and records the player's events. It drives a media engine and a stream fetcher
// that it is handed (MediaEngine.h, StreamFetcher.h; the program's are PlayerParts') and
// owns neither.
//
// Every change of the player is one step: a command, or the handling of one notice from
// the reader, the engine or a timer. A step records its events and hands them over only
// at its end (eventsRecorded), so nobody outside runs while the player is half-way
// through a change, and the steps need no guard against being re-entered. The program
// receives them through PlayerEventQueue, one at a time and in order.
//
// A tune, event by event:
//   PlayStateChange(9), StatusChange                       address set, being opened
//   CurrentItemChange(entry)                               an entry (or the stream) is current
//   PlayStateChange(6), Buffering(true), NewStream, StatusChange   audio is arriving
//   Buffering(false), MediaChange, CurrentMediaItemAvailable,
//   PlayStateChange(3), StatusChange                       the first audio reached the output
// then, per new StreamTitle or Ogg chain: MediaChange, CurrentMediaItemAvailable; a title
// that changes faster than a few times a second is announced at that pace, the latest
// one always last.
#pragma once

#include "player/core/MediaAttributes.h"
#include "player/core/MediaEngine.h"
#include "player/core/PlayerApi.h"
#include "player/core/Playlist.h"
#include "player/core/ReconnectPlan.h"
#include "player/core/StreamFetcher.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

namespace tunivox {

// One event as a step recorded it.
struct PlayerEvent {
    enum Kind {
        PlayStateChange,
        StatusChange,
        NewStream,
        Buffering,
        MediaChange,
        CurrentMediaItemAvailable,
        CurrentItemChange,
        Failure, // a failure that stopped playback (for the optional error dialog)
    };
    Kind kind;
    int value = 0; // the new play state; the buffering flag
    QString text;  // the item's name; the failure's reason
};

class PlayerSession : public QObject, public PlayerControls {
    Q_OBJECT
public:
    static constexpr int kMaxNesting = 5; // playlists inside playlists
    // Playlists one tune may fetch in all, however they nest or branch.
    static constexpr int kMaxPlaylistFetches = 64;
    // Shortest time between two announcements of a new item from the same stream.
    static constexpr int kAnnounceGapMs = 250;

    // The engine and the fetcher must outlive the session; the fetcher may live on a thread
    // of its own.
    PlayerSession(MediaEngine& engine, StreamFetcher& fetcher, QObject* parent = nullptr);
    ~PlayerSession() override;

    void setURL(const QString& url);
    QString URL() const { return m_url; }
    // The user points at `url` and may tune it soon: the fetcher gets it ready (its
    // playlist and a connection to its stream's host), asking for the stream itself only
    // with `requestEarly` (StreamFetcher::prepare). The player's state does not change.
    void prepare(const QString& url, bool requestEarly = false);
    // The user has moved on: what was prepared is let go.
    void dropPreparation();
    // A tune on `host`'s server may come within `forMs` (StreamFetcher::standBy).
    void standBy(const QString& host, int forMs);
    PlayState playState() const { return m_state; }
    // Null when there is no current item.
    std::shared_ptr<const MediaItem> currentMedia() const;
    QString statusText() const { return m_status; }

    void setAutoStart(bool on) { m_autoStart = on; }
    void setVolume(int volume);
    void setMute(bool mute);
    void setPlayCount(int count);
    // The clock and the chance that time the tries after a drop (a test's own; by default
    // a monotonic clock and the process's random generator).
    void setReconnectClock(ReconnectPlan::Clock clock, ReconnectPlan::Chance chance);

    // PlayerControls
    void play() override;
    void pause() override;
    void stop() override;
    void next() override;
    void previous() override;
    void fastForward() override;
    void fastReverse() override;

    bool hasNext() const;
    bool hasPrevious() const;

    // The events recorded since the last call, oldest first.
    std::vector<PlayerEvent> takeEvents();
    // Counts the player's moves (a new address, entry or reconnection, a pause or a resume).
    // Events recorded before a move tell of a state that is gone: they are stale.
    quint64 epoch() const { return m_epoch; }

signals:
    // A step ended having recorded events: takeEvents() has them.
    void eventsRecorded();

private:
    class Item;
    struct Entry {
        QStringList refs;
        MediaAttributes attributes;
        int depth = 0;       // how many playlists it came through
        QStringList through; // their addresses, asked for and after redirects
    };
    enum class Fetch { None, TopLevel, Ref, Reconnect };

    template <typename Change> void step(Change&& change);
    template <typename Sender, typename Signal, typename... Args>
    void listen(const Sender* sender, Signal signal, void (PlayerSession::*handler)(Args...));
    void record(PlayerEvent::Kind kind, int value = 0, const QString& text = {});

    void openTopLevel();
    void startFetch(const QUrl& url, Fetch purpose);
    void cancelFetch();
    void halt();
    void startEntry(int index);
    void moveTo(int index);
    void tryRef();
    bool expandsItself(const QUrl& url) const;
    void reopenRef();
    void refFailed(const QString& reason);
    void entryFailed(const QString& reason);
    void entryEnded();
    void streamDropped(const QString& reason, bool offAir = false);
    bool retryFreshConnection(const QString& reason);
    void stopWithError(const QString& reason);

    void onRecognised(quint64 epoch, const tunivox::ResponseInfo& info);
    void onPlaylistFetched(quint64 epoch, const QByteArray& body, const QUrl& base);
    void onFetchFailed(quint64 epoch, const QString& reason, int httpStatus);
    void onFetchFinished(quint64 epoch);
    void onStarted(const MediaAttributes& tags);
    void onChainStarted(const MediaAttributes& tags);
    void onTagsChanged(const MediaAttributes& tags);
    void onIcyMetadata(const QByteArray& block);
    void onEngineEnded();
    void onEngineFailed(const QString& reason);

    void setState(PlayState state);
    void setStatus(const QString& text);
    void setBuffering(bool on);
    void setItemQuietly(const MediaAttributes& attributes);
    void announceNewItem(const MediaAttributes& attributes);
    void announceItem();
    QString playingStatus() const;
    QString fallbackName() const;

    MediaEngine* m_engine;
    StreamFetcher* m_fetcher;

    QString m_url;
    bool m_autoStart = true;
    int m_playCount = 1;
    int m_playsLeft = 1;
    PlayState m_state = PlayState::Undefined;
    QString m_status;
    bool m_bufferingOn = false;

    std::vector<Entry> m_entries;
    int m_index = -1;
    int m_refIndex = 0;
    QString m_lastError;
    bool m_finished = false;         // the last entry ended: play() starts over
    bool m_pausedByTeardown = false; // a live stream paused: play() reopens it

    std::vector<PlayerEvent> m_events; // recorded, not yet taken
    int m_stepDepth = 0;
    quint64 m_epoch = 0;
    quint64 m_fetchEpoch = 0; // the epoch the running fetch was opened with; 0: none
    Fetch m_fetch = Fetch::None;
    PayloadKind m_kind = PayloadKind::Unknown;
    bool m_live = false;
    bool m_sounding = false;
    ReconnectPlan m_reconnects;
    int m_playlistFetches = 0;    // in this tune
    MediaAttributes m_streamBase; // entry attributes, then the answer's icy-* headers
    std::shared_ptr<const Item> m_item;

    // Children with names, so that a test can run them out at once.
    QTimer m_retryTimer{this};          // back-off before reopening a dropped live stream
    Fetch m_retryAs = Fetch::Reconnect; // what the retry timer's fetch is for
    QTimer m_startTimer{this};          // audio arrives but never sounds
    QTimer m_announceGap{this}; // runs from one announcement of a new item to the next one's earliest time
    bool m_itemUnannounced = false; // the current item came within the gap and waits for its end
};

} // namespace tunivox
