// The player's working parts: see PlayerParts.h.
#include "player/PlayerParts.h"

#include "player/AudioEngine.h"
#include "player/HttpReader.h"
#include "player/core/PlayerSession.h"

namespace tunivox {

PlayerParts::PlayerParts(QObject* owner) : m_engine(new AudioEngine(owner)), m_reader(new HttpReader) {
    m_readerThread.setObjectName(QStringLiteral("tunivox-net"));
    // The reader has no parent, unlike the engine, because Qt refuses to move a child object to
    // another thread.
    m_reader->moveToThread(&m_readerThread);
    // Qt still runs deferred deletions as a thread finishes, so the reader dies on its own thread
    // before the destructor's wait() returns.
    QObject::connect(&m_readerThread, &QThread::finished, m_reader, &QObject::deleteLater);
    m_readerThread.start();
    m_session = new PlayerSession(*m_engine, *m_reader, owner);
}

PlayerParts::~PlayerParts() {
    delete m_session;
    delete m_engine;
    m_readerThread.quit();
    m_readerThread.wait();
}

} // namespace tunivox
