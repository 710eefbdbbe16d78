// Scripted stand-ins for the now-playing logic's surroundings: the window's view, the tray
// and the error box, with the shared player and item (ScriptedPlayer.h). Each records what it
// was told, in one shared log where the order matters.
#pragma once

#include "ScriptedPlayer.h"
#include "platform/ErrorTrap.h"
#include "platform/TrapError.h"
#include "playback/core/CoverLoader.h"
#include "playback/core/NowPlayingView.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <deque>
#include <functional>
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
    ScriptedPlayer player{log};
    FakeView view{log};
    FakeTray tray{log};
    ScriptedBox box;
};

} // namespace tunivox::test
