// The player's working parts as the program runs them: the GStreamer engine, the HTTP
// reader on a thread of its own, and the session that drives both.
#pragma once

#include <QThread>

namespace tunivox {

class AudioEngine;
class HttpReader;
class PlayerSession;

class PlayerParts {
public:
    // The engine and the session are made children of `owner` (null: of nothing); they are
    // deleted with the parts all the same.
    explicit PlayerParts(QObject* owner);
    // The session first, then the engine, whose end waits for every pipeline to stop (so
    // no streaming thread asks the reader for more), then the reader's thread.
    ~PlayerParts();
    PlayerParts(const PlayerParts&) = delete;
    PlayerParts& operator=(const PlayerParts&) = delete;

    PlayerSession& session() const { return *m_session; }
    AudioEngine& engine() const { return *m_engine; }

private:
    AudioEngine* m_engine;
    QThread m_readerThread;
    HttpReader* m_reader;
    PlayerSession* m_session;
};

} // namespace tunivox
