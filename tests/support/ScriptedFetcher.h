// A stream fetcher that fetches nothing: it keeps every fetch the player opens and cancels,
// and the test answers for it by emitting its signals (recognised, playlistFetched, failed,
// finished) with the fetch's epoch, as the HTTP reader does.
#pragma once

#include "player/core/StreamFetcher.h"

#include <QCoreApplication>
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace tunivox::test {

class ScriptedFetcher final : public StreamFetcher {
public:
    struct Fetch {
        quint64 epoch;
        QUrl url;
        std::shared_ptr<StreamFeed> feed;
        bool cancelled = false;
        bool over = false; // it answered its last: a playlist, a failure, the end
    };

    void open(quint64 epoch, const QUrl& url, std::shared_ptr<StreamFeed> feed) override {
        fetches.push_back(Fetch{epoch, url, std::move(feed)});
    }
    void cancel(quint64 epoch) override {
        for (Fetch& fetch : fetches)
            if (fetch.epoch == epoch)
                fetch.cancelled = true;
    }
    void resume(quint64 epoch) override { resumed.push_back(epoch); }
    void cancelAll() override {
        for (Fetch& fetch : fetches)
            fetch.cancelled = true;
    }

    // The player calls the fetcher through queued invocations: runs them.
    static void deliverCalls() { QCoreApplication::sendPostedEvents(); }

    // The fetches under way (opened, neither cancelled nor over), oldest first, once the
    // calls are in.
    std::vector<Fetch> running() {
        deliverCalls();
        std::vector<Fetch> open;
        std::copy_if(fetches.begin(), fetches.end(), std::back_inserter(open),
                     [](const Fetch& f) { return !f.cancelled && !f.over; });
        return open;
    }
    // The one fetch under way; a failed expectation, and a null fetch, if there is not one.
    Fetch current() {
        const std::vector<Fetch> open = running();
        EXPECT_EQ(open.size(), 1u) << "fetches under way";
        return open.empty() ? Fetch{0, {}, {}} : open.back();
    }
    QStringList urls() const {
        QStringList all;
        for (const Fetch& fetch : fetches)
            all << fetch.url.toString();
        return all;
    }

    // Answers for the current fetch.
    void recognise(PayloadKind kind, bool live = true, const MediaAttributes& icy = {}) {
        const Fetch fetch = current();
        ResponseInfo info;
        info.url = fetch.url;
        info.kind = kind;
        info.live = live;
        info.icyHeaders = icy;
        emit recognised(fetch.epoch, info);
    }
    void servePlaylist(PayloadKind kind, const QByteArray& body) {
        recognise(kind, false);
        const Fetch fetch = endCurrent();
        emit playlistFetched(fetch.epoch, body, fetch.url);
    }
    // `httpStatus`: the server's refusal (404, 503...), 0 for a failure without one.
    void fail(const QString& reason, int httpStatus = 0) {
        emit failed(endCurrent().epoch, reason, httpStatus);
    }
    void finish() { emit finished(endCurrent().epoch); }

    std::vector<Fetch> fetches;
    std::vector<quint64> resumed;

private:
    Fetch endCurrent() {
        const Fetch fetch = current();
        for (Fetch& f : fetches)
            if (f.epoch == fetch.epoch)
                f.over = true;
        return fetch;
    }
};

} // namespace tunivox::test
