// A notification-area double for the tray tests: records each shell call with a copy of
// the record it was given, and keeps the sink the tray component registers.
#pragma once

#include "platform/NotifyIcon.h"

#include <functional>
#include <string>
#include <vector>

namespace tunivox::test {

struct RecordingShell : NotifyIcon {
    struct Call {
        uint32_t message;
        notify::Record record;
    };
    std::vector<Call> calls;
    std::function<void(int32_t)> sink;
    std::vector<std::string>* log = nullptr; // optional: "shell<message>" per call

    int32_t Shell_NotifyIconW(uint32_t message, const notify::Record& record) override {
        calls.push_back({message, record});
        if (log)
            log->push_back("shell" + std::to_string(message));
        return 1;
    }
    void setNotificationSink(std::function<void(int32_t)> s) override { sink = std::move(s); }

    std::vector<uint32_t> messages() const {
        std::vector<uint32_t> m;
        for (const Call& c : calls)
            m.push_back(c.message);
        return m;
    }
};

} // namespace tunivox::test
