// A scripted player for the desktop tests: records the transport calls it receives, reports
// the play state it is given, and can be told to fail a call the way a real player does.
#pragma once

#include "PlayerApi.h"
#include "TrapError.h"

#include <QApplication>
#include <string>
#include <vector>

namespace tunivox::desktoptest {

class ScriptedPlayer : public PlayerApi, public PlayerControls {
public:
    std::vector<std::string> calls;
    PlayState state = PlayState::Stopped;
    std::string failing; // a call that throws, like a player that refuses it

    void setURL(const QString& url) override { m_url = url; }
    QString URL() const override { return m_url; }
    PlayState playState() const override { return state; }
    PlayerControls& controls() override { return *this; }
    std::shared_ptr<const MediaItem> currentMedia() const override { throw errors::objectNotSet(); }

    void play() override { record("play"); }
    void pause() override { record("pause"); }
    void stop() override { record("stop"); }
    void next() override { record("next"); }
    void previous() override { record("previous"); }
    void fastForward() override { record("fastForward"); }
    void fastReverse() override { record("fastReverse"); }

private:
    void record(const std::string& call) {
        calls.push_back(call);
        if (call == failing)
            throw errors::automation(QString::fromStdString(call));
    }
    QString m_url;
};

// One widget application for the whole test program (offscreen under ctest).
inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "desktop_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace tunivox::desktoptest
