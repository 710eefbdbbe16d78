// The player as the logic above it sees it (PlayerApi), scripted for tests: the transport calls
// it receives are recorded, the play state and the current item are what the test sets, and a
// call can be made to fail the way a real player's does.
#pragma once

#include "platform/TrapError.h"
#include "player/core/PlayerApi.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tunivox::test {

// A media item with the attributes it is given; a name or an attribute can be scripted to fail.
class FakeItem : public MediaItem {
public:
    FakeItem(std::initializer_list<std::pair<QString, QString>> attributes) : m_attributes(attributes) {}

    // The next `times` calls that ask for `name` (getItemInfo) or index `index`
    // (getAttributeName) fail with a player error; -1 for always.
    void failInfo(const QString& name, int times = 1) { m_infoFailures[name.toLower()] = times; }
    void failName(int index, int times = 1) { m_nameFailures[index] = times; }
    void set(const QString& name, const QString& value) {
        for (auto& [n, v] : m_attributes)
            if (n.compare(name, Qt::CaseInsensitive) == 0) {
                v = value;
                return;
            }
        m_attributes.append({name, value});
    }
    std::function<void()> onAttributeName; // runs inside getAttributeName, before it answers

    QString name() const override { return QStringLiteral("item"); }
    QString getItemInfo(const QString& attribute) const override {
        failIfScripted(m_infoFailures, attribute.toLower());
        for (const auto& [n, v] : m_attributes)
            if (n.compare(attribute, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
    int32_t attributeCount() const override { return countOverride ? *countOverride : m_attributes.size(); }
    QString getAttributeName(int32_t index) const override {
        if (onAttributeName)
            onAttributeName();
        failIfScripted(m_nameFailures, index);
        if (index < 0 || index >= m_attributes.size())
            throw errors::subscriptOutOfRange();
        return m_attributes[index].first;
    }

    std::optional<int32_t> countOverride;

private:
    template <typename Key> static void failIfScripted(QMap<Key, int>& failures, const Key& key) {
        auto it = failures.find(key);
        if (it == failures.end() || *it == 0)
            return;
        if (*it > 0)
            --*it;
        throw errors::automation(QStringLiteral("the player call failed"));
    }

    QList<std::pair<QString, QString>> m_attributes;
    mutable QMap<QString, int> m_infoFailures;
    mutable QMap<int, int> m_nameFailures;
};

class ScriptedPlayer : public PlayerApi, public PlayerControls {
public:
    ScriptedPlayer() = default;
    // Also writes each transport call into `log`, shared with the other fakes of a test
    // where the order between them matters.
    explicit ScriptedPlayer(QStringList& log) : m_log(&log) {}

    std::vector<std::string> calls;
    PlayState state = PlayState::Stopped;
    std::string failing;            // a call that throws, like a player that refuses it
    std::shared_ptr<FakeItem> item; // the current item; none: currentMedia fails as the player's

    int count(const std::string& call) const { return int(std::count(calls.begin(), calls.end(), call)); }

    void setURL(const QString& url) override { m_url = url; }
    QString URL() const override { return m_url; }
    PlayState playState() const override { return state; }
    PlayerControls& controls() override { return *this; }
    std::shared_ptr<const MediaItem> currentMedia() const override {
        if (!item)
            throw errors::objectNotSet();
        return item;
    }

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
        if (m_log)
            *m_log << QString::fromStdString(call);
        if (call == failing)
            throw errors::automation(QString::fromStdString(call));
    }
    QString m_url;
    QStringList* m_log = nullptr;
};

} // namespace tunivox::test
