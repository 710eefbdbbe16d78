#include "ui/frmTunivox.h"

#include "platform/window_state_qt.h"
#include "player/TransportBar.h"
#include "player/core/PlayerTrace.h"
#include "ui/Accessibility.h"
#include "ui/AdvertPanel.h"
#include "ui/Resources.h"
#include "ui/core/SpokenText.h"
#include "ui/core/WindowMetrics.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRegion>
#include <QScreen>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

namespace tunivox {

bool StationItem::operator<(const QListWidgetItem& other) const {
    // Unicode case folding, independent of the user's locale; ties (names differing only
    // in case) fall back to the exact code units so the order is total.
    const QString a = text();
    const QString b = other.text();
    const int folded = a.compare(b, Qt::CaseInsensitive);
    if (folded != 0)
        return folded < 0;
    return a < b;
}

QString labelDisplayText(const QString& caption) {
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == u'&') {
            if (i + 1 < caption.size() && caption[i + 1] == u'&') {
                shown.append(u'&');
                ++i;
            }
            continue; // a single "&" marks the next character as the mnemonic
        }
        shown.append(caption[i]);
    }
    return shown;
}

namespace {

QFont designFont(const QStringList& families, double points, bool bold = false) {
    QFont font;
    // Metric-compatible stand-ins where the designed faces are missing; fontconfig adds a
    // Devanagari face for station and song names written in it.
    font.setFamilies(families);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

const QStringList kTahoma = {QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                             QStringLiteral("Lohit Devanagari"), QStringLiteral("Lohit Nepali")};
const QStringList kArial = {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                            QStringLiteral("Lohit Devanagari"), QStringLiteral("Lohit Nepali")};

// lblFormat's caption until a station is tuned.
const QString& formatPlaceholder() {
    static const QString text = QStringLiteral("Double Click to Select a format...");
    return text;
}

QString backgroundPath() {
    initUiResources();
    return QStringLiteral(":/tunivox/background.jpg");
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& caption) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // stream text is never interpreted as markup
    label->setText(labelDisplayText(caption));
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAutoFillBackground(false);
    return label;
}

} // namespace

frmTunivox::frmTunivox(QWidget* parent)
    : QWidget(parent), m_background(backgroundPath()), m_network(new QNetworkAccessManager(this)) {
    setObjectName(QStringLiteral("frmTunivox"));
    setWindowTitle(QStringLiteral("Tivelo Tunivox"));
    setWindowIcon(QIcon(QStringLiteral(":/tunivox/tunivox.ico")));
    // A frame, named by its caption as any window is.
    setAccessibleRole(this, QAccessible::Window);
    setAccessibleDescription(QStringLiteral("Internet radio player"));
    setAttribute(Qt::WA_OpaquePaintEvent); // paintEvent covers the whole window
    // The photograph's pixels under the opaque controls are dropped once the window has
    // kept its size for a while, not at every step of a resize or of the start-up.
    m_backgroundSettled = new QTimer(this);
    m_backgroundSettled->setSingleShot(true);
    m_backgroundSettled->setInterval(2000);
    connect(m_backgroundSettled, &QTimer::timeout, this, &frmTunivox::keepOnlyUncoveredBackground);
    createControls();
    // Designed client area 13860 x 10980 twips.
    resize(qRound(13860 / twipsPerPixelX()), qRound(10980 / twipsPerPixelY()));
}

frmTunivox::~frmTunivox() = default;

void frmTunivox::createControls() {
    const float tx = twipsPerPixelX();
    const float ty = twipsPerPixelY();
    auto place = [tx, ty](QWidget* w, int left, int top, int width, int height) {
        w->setGeometry(qRound(left / tx), qRound(top / ty), qRound(width / tx), qRound(height / ty));
    };

    // The screen reader's notice of a new title: no size, nothing to see.
    m_nowPlayingNotice = new QWidget(this);
    m_nowPlayingNotice->setObjectName(QStringLiteral("nowPlayingNotice"));
    m_nowPlayingNotice->setFocusPolicy(Qt::NoFocus);
    m_nowPlayingNotice->setGeometry(0, 0, 0, 0);
    setAccessibleRole(m_nowPlayingNotice, QAccessible::Notification);
    m_nowPlayingNotice->hide();
    m_noticeDue = new QTimer(this);
    m_noticeDue->setSingleShot(true);
    connect(m_noticeDue, &QTimer::timeout, this, &frmTunivox::showNowPlayingNotice);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now->window() == this)
            m_sinceFocusMoved.start();
    });

    // Children are stacked in creation order, the last created in front. The labels are
    // painted behind every other control: Label1 in front of lblFormat, in front of
    // lblinfo, in front of lblStatus.
    lblStatus = makeLabel(this, QStringLiteral("lblStatus"), QStringLiteral("Player Status"));
    lblStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblStatus->setWordWrap(true);
    lblStatus->setFont(designFont(kTahoma, 11.25));
    lblStatus->setAccessibleDescription(QStringLiteral("Player status"));
    place(lblStatus, 2280, 240, 2655, 330);
    m_lblStatusCaption = QStringLiteral("Player Status");

    lblinfo = makeLabel(this, QStringLiteral("lblinfo"), QString());
    lblinfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblinfo->setWordWrap(true);
    lblinfo->setFont(designFont(kTahoma, 9.75));
    lblinfo->setAccessibleDescription(QStringLiteral("Now playing"));
    place(lblinfo, 0, 5160, 5775, 1095);

    lblFormat = makeLabel(this, QStringLiteral("lblFormat"), formatPlaceholder());
    lblFormat->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblFormat->setFont(designFont(kArial, 12, true));
    lblFormat->setAccessibleDescription(QStringLiteral("Station"));
    place(lblFormat, 120, 0, 6975, 375);
    m_lblFormatCaption = formatPlaceholder();

    Label1 = makeLabel(this, QStringLiteral("Label1"), QStringLiteral("Advertisements"));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    place(Label1, 0, 7200, 6855, 255);

    MPlayer = new tunivox::MPlayer(this);
    MPlayer->setObjectName(QStringLiteral("MPlayer"));
    setAccessibleRole(MPlayer, QAccessible::Grouping);
    MPlayer->setAccessibleName(playerAccessibleName(QString()));
    MPlayer->setAccessibleDescription(QStringLiteral("Play, pause, stop and volume"));
    place(MPlayer, 0, 6240, 6975, 975);
    MPlayer->setAutoStart(true);
    MPlayer->setUiMode(QStringLiteral("full"));
    MPlayer->setVolume(50);
    MPlayer->setMute(false);
    MPlayer->setRate(1.0);
    MPlayer->setPlayCount(1);
    MPlayer->setInvokeURLs(true);
    MPlayer->setContextMenuEnabled(true);
    MPlayer->setErrorDialogsEnabled(false);

    // Each panel is named by the number of its page, so that six panels are told apart.
    auto makePanel = [&](const QString& name, int page, int left, int top, int width, int height) {
        auto* panel = new AdvertPanel(m_network, this);
        panel->setObjectName(name);
        panel->setAccessibleName(QStringLiteral("Advertisement %1").arg(page));
        panel->setAccessibleDescription(QStringLiteral("An advertisement from the maker's web site"));
        place(panel, left, top, width, height);
        return panel;
    };
    // Back to front: Scriptlet1(0), Scriptlet2(1), Scriptlet3(1), Scriptlet1(1), ...
    Scriptlet1[0] = makePanel(QStringLiteral("Scriptlet1_0"), 5, 3000, 9240, 3015, 1815);
    Scriptlet2[1] = makePanel(QStringLiteral("Scriptlet2_1"), 6, 6000, 9240, 975, 1815);
    Scriptlet3[1] = makePanel(QStringLiteral("Scriptlet3_1"), 4, 0, 9240, 3015, 1815);
    Scriptlet1[1] = makePanel(QStringLiteral("Scriptlet1_1"), 2, 3000, 7440, 3015, 1815);

    Text1 = new QPlainTextEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setFont(designFont(kTahoma, 9));
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setAccessibleName(QStringLiteral("Attributes of the current song"));
    Text1->setTabChangesFocus(true); // Tab moves on, as from every other control
    place(Text1, 7080, 2760, 2055, 1695);
    setText1Text(QStringLiteral("The Attributes of the current song will be displayed here...\r\n"));

    List1 = new QListWidget(this);
    List1->setObjectName(QStringLiteral("List1"));
    List1->setSortingEnabled(true);
    // Every row is one line in one font, so one row's size stands for all; the list then
    // does not measure each row's text again on every repaint.
    List1->setUniformItemSizes(true);
    List1->setSelectionMode(QAbstractItemView::SingleSelection);
    List1->setFont(designFont(kTahoma, 9));
    List1->setStyleSheet(QStringLiteral("QListWidget { background-color: #FFC0C0; }"));
    List1->setMouseTracking(true);
    List1->viewport()->setMouseTracking(true);
    List1->viewport()->installEventFilter(this);
    List1->setAccessibleName(QStringLiteral("Stations"));
    List1->setAccessibleDescription(QStringLiteral("Double-click a station or press Enter to tune it"));
    place(List1, 6960, 0, 8400, 7185);
    connect(List1, &QListWidget::itemDoubleClicked, this, [this] { emit List1_DblClick(); });

    Picture1 = new PictureBox(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    setAccessibleRole(Picture1, QAccessible::Graphic);
    Picture1->setAccessibleName(QStringLiteral("Cover"));
    Picture1->setAccessibleDescription(
        QStringLiteral("Cover of the current album; double-click for the medium size"));
    place(Picture1, 1800, 840, 2730, 1500);
    Picture1->setPicture(QImage(QStringLiteral(":/tunivox/logo.jpg")));
    Picture1->setAutoSize(true);
    Picture1->hide();
    connect(Picture1, &PictureBox::doubleClicked, this, [this] { emit Picture1_DblClick(); });
    connect(Picture1, &PictureBox::mouseMoved, this, [this] { emit Picture1_MouseMove(); });

    Updates = new PictureBox(this);
    Updates->setObjectName(QStringLiteral("Updates"));
    place(Updates, 6120, 6840, 735, 135);
    Updates->setPicture(QImage(QStringLiteral(":/tunivox/updates.jpg")));
    Updates->setToolTip(QStringLiteral("Clcik Here to Check For Latest Updates"));
    setAccessibleRole(Updates, QAccessible::Button);
    Updates->setAccessibleName(QStringLiteral("Updates"));
    Updates->setAccessibleDescription(QStringLiteral("Clcik Here to Check For Latest Updates"));
    Updates->setCursor(Qt::PointingHandCursor);
    connect(Updates, &PictureBox::clicked, this, [this] { emit Updates_Click(); });

    Scriptlet2[0] = makePanel(QStringLiteral("Scriptlet2_0"), 3, 6000, 7440, 975, 1815);
    Scriptlet3[0] = makePanel(QStringLiteral("Scriptlet3_0"), 1, 0, 7440, 3015, 1815);

    // Focus order: the list, the player and its controls left to right, the attribute
    // listing, the updates button, the advert panels. Labels and the cover take no focus, so
    // List1 has it first; the updates button is reached with Tab, not taken by a click.
    Picture1->setFocusPolicy(Qt::NoFocus);
    Updates->setFocusPolicy(Qt::TabFocus);
    QList<QWidget*> order{List1, MPlayer};
    if (const auto* bar = MPlayer->findChild<TransportBar*>())
        order += bar->keyboardStops();
    order += {Text1,         Updates,       Scriptlet1[1], Scriptlet2[0],
              Scriptlet3[0], Scriptlet3[1], Scriptlet2[1], Scriptlet1[0]};
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    List1->setFocus();

    Timer1 = new QTimer(this);
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &frmTunivox::Timer1_Timer);
    // Until there is a now-playing line a tick does nothing at all, so the timer is armed
    // when the first line arrives (setCaptionText): an idle window never wakes up.

    mnuPopup = new QMenu(QStringLiteral("Popup"), this);
    mnuPopup->setObjectName(QStringLiteral("mnuPopup"));
    mnuShow = mnuPopup->addAction(QStringLiteral("&Show"));
    mnuShow->setObjectName(QStringLiteral("mnuShow"));
    mnuPopup->addSeparator()->setObjectName(QStringLiteral("mnuSep1"));
    mnuExit = mnuPopup->addAction(QStringLiteral("&Exit"));
    mnuExit->setObjectName(QStringLiteral("mnuExit"));
    mnuPopup->setDefaultAction(mnuShow); // shown in bold
}

void frmTunivox::loadAdvertPages(const QString& siteBase) {
    const std::pair<AdvertPanel*, const char*> pages[] = {
        {Scriptlet3[0], "/ads/ads1.htm"}, {Scriptlet1[1], "/ads/ads2.htm"}, {Scriptlet2[0], "/ads/ads3.htm"},
        {Scriptlet3[1], "/ads/ads4.htm"}, {Scriptlet1[0], "/ads/ads5.htm"}, {Scriptlet2[1], "/ads/ads6.htm"},
    };
    for (const auto& [panel, path] : pages) {
        const QUrl page(siteBase + QString::fromLatin1(path));
        if (panel->pageUrl() != page) // asked for already while the splash showed
            panel->loadPage(page);
    }
}

void frmTunivox::prepareBackground(QSize largest) {
    m_background.prepare(largest);
}

QRegion frmTunivox::coveredByControls() const {
    // A scroll area's viewport that fills itself with an opaque brush hides the window
    // behind it whatever the style draws at the frame, so only viewports count.
    const QAbstractScrollArea* areas[] = {List1,         Text1,         Scriptlet1[0], Scriptlet1[1],
                                          Scriptlet2[0], Scriptlet2[1], Scriptlet3[0], Scriptlet3[1]};
    QRegion covered;
    for (const QAbstractScrollArea* area : areas) {
        const QWidget* viewport = area->viewport();
        if (!area->isVisibleTo(this) || !viewport->isVisibleTo(this) || !viewport->autoFillBackground() ||
            !viewport->palette().brush(viewport->backgroundRole()).isOpaque())
            continue;
        covered += QRect(viewport->mapTo(this, QPoint(0, 0)), viewport->size());
    }
    return covered;
}

void frmTunivox::keepOnlyUncoveredBackground() {
    m_background.keepOnly(QRegion(rect()) - coveredByControls());
}

void frmTunivox::setLblFormatCaption(const QString& caption) {
    m_lblFormatCaption = caption;
    lblFormat->setText(labelDisplayText(caption));
    // Tuning moves the focus to the player, whose name then tells which station it is.
    MPlayer->setAccessibleName(playerAccessibleName(caption));
}

QString frmTunivox::playerAccessibleName(const QString& station) {
    if (station.isEmpty() || station == formatPlaceholder())
        return QStringLiteral("Player");
    return QStringLiteral("Player: ") + labelDisplayText(station);
}

void frmTunivox::setLblinfoCaption(const QString& caption) {
    m_lblinfoCaption = caption;
    QString shown = labelDisplayText(caption);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lblinfo->setText(shown);
}

void frmTunivox::setLblStatusCaption(const QString& caption) {
    m_lblStatusCaption = caption;
    lblStatus->setText(labelDisplayText(caption));
}

void frmTunivox::setText1Text(const QString& text) {
    m_text1Text = text;
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The listing grows a piece at a time: a piece added to what the box shows (and the
    // user has not edited) is appended, so that a screen reader is told of the piece, not of
    // the whole text deleted and inserted again for every attribute.
    const QString before = Text1->toPlainText();
    if (!before.isEmpty() && before == m_text1Shown && shown.startsWith(before)) {
        QTextDocument* document = Text1->document();
        document->setUndoRedoEnabled(false); // as after setPlainText: nothing to undo
        QTextCursor end(document);
        end.movePosition(QTextCursor::End);
        end.insertText(shown.mid(before.size()));
        document->setUndoRedoEnabled(true);
    } else {
        Text1->setPlainText(shown);
    }
    m_text1Shown = Text1->toPlainText();
}

int16_t frmTunivox::WindowState() const {
    const Qt::WindowStates state = windowState();
    if (m_hiddenInTray || (state & Qt::WindowMinimized))
        return StateMinimised;
    if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return StateMaximised;
    return StateNormal;
}

void frmTunivox::prepareRestore() {
    // Hidden first, the window is mapped anew by the show that follows, and so comes back
    // from a compositor's minimised state too.
    if (mayBeMinimisedByCompositor(windowHandle()))
        hide();
}

void frmTunivox::setWindowStateCode(int16_t state) {
    m_hiddenInTray = false;
    Qt::WindowStates flags =
        windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    if (state == StateMinimised)
        flags |= Qt::WindowMinimized;
    else if (state == StateMaximised)
        flags |= Qt::WindowMaximized;
    if (state == StateMaximised) {
        markMaximisedBeforeMap(windowHandle()); // X11, only while the window is hidden
        if (maximiseOnceExposed(windowHandle(),
                                [this] { setWindowState(windowState() | Qt::WindowMaximized); }))
            flags &= ~Qt::WindowMaximized; // Wayland: asked for once the window is on screen
    }
    setWindowState(flags);
}

void frmTunivox::setMousePointer(int style) {
    if (style == Hourglass)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

float frmTunivox::twipsPerPixelX() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return twipsPerPixel(s ? s->logicalDotsPerInchX() : 96.0);
}

float frmTunivox::twipsPerPixelY() const {
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return twipsPerPixel(s ? s->logicalDotsPerInchY() : 96.0);
}

float frmTunivox::widthTwips() const {
    const int pixels = frameGeometry().width();
    if (m_requestedTwips.width() > 0 && pixels == qRound(m_requestedTwips.width() / twipsPerPixelX()))
        return static_cast<float>(m_requestedTwips.width());
    return static_cast<float>(pixels) * twipsPerPixelX();
}

float frmTunivox::heightTwips() const {
    const int pixels = frameGeometry().height();
    if (m_requestedTwips.height() > 0 && pixels == qRound(m_requestedTwips.height() / twipsPerPixelY()))
        return static_cast<float>(m_requestedTwips.height());
    return static_cast<float>(pixels) * twipsPerPixelY();
}

void frmTunivox::setSizeTwips(float widthTwips, float heightTwips) {
    // The size covers the whole window, frame and title bar included.
    m_requestedTwips = QSizeF(widthTwips, heightTwips);
    const QSize frameExtra = frameGeometry().size() - geometry().size();
    const int w = qRound(widthTwips / twipsPerPixelX()) - frameExtra.width();
    const int h = qRound(heightTwips / twipsPerPixelY()) - frameExtra.height();
    resize(std::max(w, 1), std::max(h, 1));
}

void frmTunivox::Form_Resize() {
    if (WindowState() == StateMinimised) {
        m_hiddenInTray = true;
        hide(); // no taskbar button: the tray icon leads back
        return;
    }
    m_LastWindowState = WindowState();
    ResizeInput in{widthTwips(),
                   heightTwips(),
                   twipsPerPixelX(),
                   twipsPerPixelY(),
                   static_cast<float>(Text1->x()),
                   static_cast<float>(Text1->y()),
                   static_cast<float>(List1->y())};
    const ResizeResult out = computeResize(in);
    // A refused size (below zero) leaves the control as it was; the others still apply.
    if (out.text1Width)
        Text1->resize(static_cast<int>(*out.text1Width), Text1->height());
    if (out.text1Height)
        Text1->resize(Text1->width(), static_cast<int>(*out.text1Height));
    if (out.list1Height)
        List1->resize(List1->width(), static_cast<int>(*out.list1Height));
}

void frmTunivox::setCaptionText(const QString& line) {
    const bool newLine = line != m_CaptionText;
    m_CaptionText = line;
    if (!line.isEmpty() && !Timer1->isActive())
        Timer1->start();
    // The caption line changes once per new title, after the label is complete.
    if (newLine && !line.isEmpty())
        announceNowPlaying();
}

void frmTunivox::announceNowPlaying() {
    m_nowPlayingNotice->setAccessibleName(spokenNowPlaying(lblinfo->text()));
    // After the display has been rebuilt, so that the notice comes after the listing's text
    // changes, not lost among them; and not over what the screen reader says of a control
    // the focus has just moved to (tuning moves it to the player), which the notice, spoken
    // at once, would cut short.
    constexpr qint64 focusSpoken = 2000;
    const qint64 sinceFocus = m_sinceFocusMoved.isValid() ? m_sinceFocusMoved.elapsed() : focusSpoken;
    m_noticeDue->start(int(std::max<qint64>(0, focusSpoken - sinceFocus)));
}

void frmTunivox::showNowPlayingNotice() {
    // Shown anew, a notification is what a screen reader speaks by itself (Qt has no other
    // way to announce): only while the user is in this window, never from the tray.
    if (!QAccessible::isActive() || !isActiveWindow())
        return;
    m_nowPlayingNotice->hide();
    m_nowPlayingNotice->show();
}

void frmTunivox::Timer1_Timer() {
    const std::optional<QString> caption = m_Marquee.tick(m_CaptionText, WindowState() == StateMinimised);
    if (!caption)
        return;
    // Only a changed caption reaches the window manager; nothing else is repainted, so a
    // steady line costs next to nothing.
    if (windowTitle() != *caption)
        setWindowTitle(*caption);
    // The tick lets pending events run, as the caption timer always has, so the caption is
    // drawn at once; a player event among them waits its turn in MPlayer's queue.
    QCoreApplication::processEvents();
}

void frmTunivox::List1_MouseMove(Qt::MouseButtons buttons, QPoint pos) {
    List1->raise();
    if (buttons != Qt::NoButton)
        return;
    const QModelIndex index = List1->viewport()->rect().contains(pos) ? List1->indexAt(pos) : QModelIndex();
    const int r = index.isValid() ? index.row() : -1;
    const QString hint =
        (r >= 0 && r < List1->count()) ? QStringLiteral("Select ") + List1->item(r)->text() : QString();
    List1->setToolTip(hint);
}

void frmTunivox::paintEvent(QPaintEvent* event) {
    // The background photograph at its natural size from the top-left corner; the labels
    // are drawn over it. Beyond the photograph the window shows its own colour.
    // Every pixel is painted here once (the window is opaque to Qt: no erase before), so a
    // full repaint of the maximised window fills its 5 MB once, not three times.
    QPainter painter(this);
    m_background.paint(painter, size(), event->region() - coveredByControls(), palette().window());
    if (!m_painted && isVisible()) { // not a render while hidden
        m_painted = true;
        trace::event("main-painted");
    }
}

void frmTunivox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_backgroundSettled->start();
    Form_Resize();
}

void frmTunivox::showEvent(QShowEvent* event) {
    if (!event->spontaneous())
        m_hiddenInTray = false; // shown again, by the tray or by anything else (a second start's Raise)
    QWidget::showEvent(event);
}

void frmTunivox::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        Form_Resize();
}

void frmTunivox::closeEvent(QCloseEvent* event) {
    // An unload is never refused.
    if (!m_unloaded) {
        m_unloaded = true;
        emit unloading();
    }
    event->accept();
}

bool frmTunivox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == List1->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            auto* move = static_cast<QMouseEvent*>(event);
            List1_MouseMove(move->buttons(), move->position().toPoint());
        } else if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            if (List1->toolTip().isEmpty())
                QToolTip::hideText();
            else
                QToolTip::showText(help->globalPos(), List1->toolTip(), List1->viewport());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tunivox
