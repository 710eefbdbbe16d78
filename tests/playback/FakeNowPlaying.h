// Scripted stand-ins for the now-playing logic's surroundings: an item with attributes,
// a player, the window's view, the tray and the error box. Each records what it was told,
// in one shared log where the order matters.
#pragma once

#include "CoverLoader.h"
#include "NowPlayingView.h"
#include "PlayerApi.h"
#include "TrapError.h"
#include "UnitRunner.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tunivox::test {

inline const QString DesignText1 =
    QStringLiteral("The Attributes of the current song will be displayed here...\r\n");

// A loader whose pictures are there at once, as from a fast server.
inline PictureLoader loadsAtOnce(std::function<QImage(const QString& address)> picture) {
    return [picture = std::move(picture)](const QString& address, PictureDelivery done) {
        done(picture(address));
    };
}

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

class FakeControls : public PlayerControls {
public:
    explicit FakeControls(QStringList& log) : m_log(log) {}
    int nextCalls = 0;
    void play() override {}
    void pause() override {}
    void stop() override {}
    void next() override {
        ++nextCalls;
        m_log << QStringLiteral("next");
    }
    void previous() override {}
    void fastForward() override {}
    void fastReverse() override {}

private:
    QStringList& m_log;
};

class FakePlayer : public PlayerApi {
public:
    explicit FakePlayer(QStringList& log) : controlsImpl(log) {}
    std::shared_ptr<FakeItem> item;
    FakeControls controlsImpl;

    void setURL(const QString& url) override { m_url = url; }
    QString URL() const override { return m_url; }
    PlayState playState() const override { return PlayState::Undefined; }
    PlayerControls& controls() override { return controlsImpl; }
    std::shared_ptr<const MediaItem> currentMedia() const override {
        if (!item)
            throw errors::objectNotSet();
        return item;
    }

private:
    QString m_url;
};

// The main window as the now-playing logic sees it. The cover box sizes itself to its
// picture, like the real one.
class FakeView : public NowPlayingView {
public:
    explicit FakeView(QStringList& log) : log(log) {}
    QStringList& log;

    int pointer = DefaultPointer;
    QString windowCaption;
    QString status = QStringLiteral("Player Status");
    QString info;
    QString text1 = DesignText1;
    QString captionLine;
    QImage cover;
    bool coverVisible = false;
    int top = 10;
    int height = 0;
    double windowTwips = 9000; // 600 pixels at 15 twips per pixel
    double twipsPerPixel = 15;
    int infoWrites = 0;

    void setMousePointer(int style) override {
        pointer = style;
        log << QStringLiteral("pointer %1").arg(style);
    }
    void setWindowCaption(const QString& caption) override {
        windowCaption = caption;
        log << QStringLiteral("caption ") + caption;
    }
    void setStatusText(const QString& text) override {
        status = text;
        log << QStringLiteral("status ") + text;
    }
    void setInfoCaption(const QString& caption) override {
        info = caption;
        ++infoWrites;
        log << QStringLiteral("info");
    }
    void setAttributesText(const QString& text) override { text1 = text; }
    void setCaptionLine(const QString& line) override { captionLine = line; }
    void setCoverPicture(const QImage& picture) override {
        cover = picture;
        if (!picture.isNull())
            height = picture.height();
        log << (picture.isNull() ? QStringLiteral("cover none")
                                 : QStringLiteral("cover %1x%2").arg(picture.width()).arg(picture.height()));
    }
    void setCoverVisible(bool visible) override {
        coverVisible = visible;
        log << (visible ? QStringLiteral("show") : QStringLiteral("hide"));
    }
    void raiseCover() override { log << QStringLiteral("raise"); }
    int coverTop() const override { return top; }
    int coverHeight() const override { return height; }
    double windowHeightTwips() const override { return windowTwips; }
    double twipsPerPixelY() const override { return twipsPerPixel; }
};

class FakeTray : public TrayTooltipSink {
public:
    explicit FakeTray(QStringList& log) : m_log(log) {}
    QString tooltip;
    int refreshes = 0;
    std::function<void()> onRefresh; // runs inside refresh, as pending events would

    void setTooltip(const QString& text) override {
        tooltip = text;
        m_log << QStringLiteral("tooltip");
    }
    void refresh() override {
        ++refreshes;
        m_log << QStringLiteral("refresh");
        if (onRefresh)
            onRefresh();
    }

private:
    QStringList& m_log;
};

// Answers the error box from a script (Abort once the script is used up) and keeps what
// it was shown.
class ScriptedBox {
public:
    std::deque<BoxAnswer> answers;
    QStringList titles;
    QStringList messages;
    std::function<void()> whileOpen; // runs while the box is open, as pending events would
    int open = 0;                    // boxes open now
    int mostOpen = 0;                // boxes open at once, at most

    ErrorBox box() {
        return [this](const QString& title, const QString& message) {
            titles << title;
            messages << message;
            mostOpen = std::max(mostOpen, ++open);
            if (whileOpen)
                whileOpen();
            --open;
            if (answers.empty())
                return BoxAnswer::Abort;
            const BoxAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
};

// The now-playing logic's surroundings, sharing one log.
struct FakeSurroundings {
    QStringList log;
    FakePlayer player{log};
    FakeView view{log};
    FakeTray tray{log};
    ScriptedBox box;
};

} // namespace tunivox::test
