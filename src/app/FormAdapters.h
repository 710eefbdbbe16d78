// Adapters between the main window and the interfaces the now-playing display and the
// tray behaviour are written against.
#pragma once

#include "desktop/core/TrayBehaviour.h"
#include "platform/notify_icon_qt.h"
#include "playback/core/NowPlayingView.h"
#include "ui/frmTunivox.h"

#include <QPointer>

namespace tunivox {

class FormNowPlayingView final : public NowPlayingView {
public:
    explicit FormNowPlayingView(frmTunivox* form) : m_form(form) {}
    void setMousePointer(int style) override { m_form->setMousePointer(style); }
    void setWindowCaption(const QString& caption) override { m_form->setWindowTitle(caption); }
    void setStatusText(const QString& text) override { m_form->setLblStatusCaption(text); }
    void setInfoCaption(const QString& caption) override { m_form->setLblinfoCaption(caption); }
    void setAttributesText(const QString& text) override { m_form->setText1Text(text); }
    void setCaptionLine(const QString& line) override { m_form->setCaptionText(line); }
    void setCoverPicture(const QImage& picture) override {
        m_shownCover = picture.isNull() ? QString() : m_loadingCover;
        m_loadingCover.clear();
        m_form->Picture1->setPicture(picture);
    }
    void setCoverVisible(bool visible) override { m_form->Picture1->setVisible(visible); }
    void raiseCover() override { m_form->Picture1->raise(); }
    int coverTop() const override { return m_form->Picture1->y(); }
    int coverHeight() const override { return m_form->Picture1->height(); }
    double windowHeightTwips() const override { return m_form->heightTwips(); }
    double twipsPerPixelY() const override { return m_form->twipsPerPixelY(); }

    // The cover loader names the address it loads; the picture the view is given next is
    // what came of it.
    void coverLoading(const QString& address) { m_loadingCover = address; }
    // The address of the cover on show, empty when none is.
    QString shownCoverAddress() const {
        return m_form && !m_form->Picture1->isHidden() ? m_shownCover : QString();
    }

private:
    QPointer<frmTunivox> m_form;
    QString m_loadingCover;
    QString m_shownCover;
};

class FormTrayHost final : public TrayHost {
public:
    FormTrayHost(frmTunivox* form, const NotifyIconQt& shell) : m_form(form), m_shell(shell) {}
    void setWindowState(int16_t state) override {
        m_form->prepareRestore();
        m_form->setWindowStateCode(state);
    }
    void showWindow() override {
        m_form->show();
        m_form->raise();
        m_form->activateWindow();
    }
    int16_t lastWindowState() const override { return m_form->m_LastWindowState; }
    QString lblFormatCaption() const override { return m_form->lblFormatCaption(); }
    void popupTrayMenu() override;

private:
    QPointer<frmTunivox> m_form;
    const NotifyIconQt& m_shell;
};

// The tray tooltip as the now-playing display uses it; the tray component may not
// exist yet (or any more), and then there is nothing to update.
class TrayTooltipAdapter final : public TrayTooltipSink {
public:
    explicit TrayTooltipAdapter(TrayBehaviour& tray) : m_tray(tray) {}
    void setTooltip(const QString& text) override {
        if (clsTray* t = m_tray.Tray())
            t->setTooltip(text);
    }
    void refresh() override {
        if (clsTray* t = m_tray.Tray())
            t->Refresh();
    }

private:
    TrayBehaviour& m_tray;
};

} // namespace tunivox
