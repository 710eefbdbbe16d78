// GStreamer for the whole process: initialised once with the lean MP3 decoder preferred,
// its plugins warmed up ahead of the first tune; and the engine's reaper thread, which
// shuts retired pipelines down off the GUI thread.
#pragma once

#include <QByteArray>
#include <condition_variable>
#include <deque>
#include <functional>
#include <gst/gst.h>
#include <mutex>
#include <thread>

namespace tunivox::engine {

// gst_init() and the decoder preference, once per process; safe from any thread. Sets
// alsa-lib's error handler where GStreamer's ALSA plugin will not have set it first.
void ensureGstInitialised();

// Whether `element` was made by the factory called `name`.
bool isFactory(GstElement* element, const char* name);

// Loads the plugins a first tune needs and lets the audio output find its device, so
// that the first tune does not wait for either. Meant for the reaper thread.
void warmUp();

// Loads the plugins for a stream of the declared Content-Type that warmUp() leaves out
// (Ogg's, Vorbis' and Opus'), once; meant for the reaper thread while the first bytes are
// on their way. They are not loaded for a player that only ever plays MP3.
void warmUpFor(const QByteArray& contentType);

// The engine's background thread: shuts retired pipelines down (set to NULL, then
// dropped), one after the other, off the GUI thread; and warms GStreamer up first.
// Destruction waits until every job posted before it has run.
class Reaper {
public:
    Reaper();
    ~Reaper();
    // Takes the caller's reference to `pipeline`.
    void retire(GstElement* pipeline);
    void post(std::function<void()> job);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_queue;
    bool m_quit = false;
    std::thread m_thread; // last: starts once the members above exist
};

} // namespace tunivox::engine
