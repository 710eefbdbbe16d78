// A media engine that plays nothing: it keeps what the player asked of it, and the test says
// what happened by emitting its signals (started, ended, failed...), as the real engine does
// on the GUI thread.
#pragma once

#include "player/core/MediaEngine.h"

#include <QByteArray>
#include <QUrl>
#include <memory>
#include <vector>

namespace tunivox::test {

// A feed that keeps what is pushed into it.
class RecordingFeed final : public StreamFeed {
public:
    bool push(const QByteArray& bytes) override {
        pushed += bytes;
        return true;
    }
    void pushIcyMetadata(const QByteArray& block) override { icyBlocks.push_back(block); }
    void finish() override { finished = true; }

    QByteArray pushed;
    std::vector<QByteArray> icyBlocks;
    bool finished = false;
};

class ScriptedEngine final : public MediaEngine {
public:
    void openFeed(std::function<void()> wantMore,
                  const std::function<void(std::shared_ptr<StreamFeed>)>& start) override {
        ++opens;
        open = true;
        paused = false;
        uri = QUrl();
        this->wantMore = std::move(wantMore);
        feed = std::make_shared<RecordingFeed>();
        start(feed);
    }
    void openUri(const QUrl& url) override {
        open = true;
        uri = url;
    }
    void close() override {
        ++closes;
        open = false;
        paused = false;
    }
    bool isOpen() const override { return open; }
    void pause() override { paused = true; }
    void resume() override { paused = false; }
    void setVolume(int level) override { volume = level; }
    void setMute(bool on) override { muted = on; }
    bool silentOutput() const override { return silent; }

    int opens = 0;
    int closes = 0;
    bool open = false;
    bool paused = false;
    bool silent = false;
    bool muted = false;
    int volume = -1;
    QUrl uri; // what openUri was given since the last openFeed
    std::function<void()> wantMore;
    std::shared_ptr<RecordingFeed> feed; // the latest one handed out
};

} // namespace tunivox::test
