// The player's event handlers, GetInfo and ClearInfo, and the cover picture's handlers.
//
// GetInfo runs each of its steps as one unit under the "GetInfo" error trap: Retry runs the
// failed unit again, Ignore goes on with the next one (after a failed test, with the first
// unit the test guards), Abort restores the mouse pointer and leaves at once.
#include "playback/core/NowPlaying.h"

#include "platform/Hosts.h"
#include "platform/LenientNumber.h"
#include "platform/StreamText.h"
#include "platform/TrapError.h"

#include <functional>
#include <limits>
#include <memory>
#include <utility>

namespace tunivox {

namespace {

const QString CrLf = QStringLiteral("\r\n");

// The listing stops adding attributes once its text is this long (each attribute is already
// bounded); a stream with hundreds of long comments cannot stall the window's text layout.
constexpr qsizetype MaxListingLength = 16 * MaxStreamTextLength;

// Thrown inside GetInfo only, when the user answers Abort; caught at its end.
struct LeaveGetInfo {};
// A nested GetInfo finished rebuilding the display while this run was rebuilding it.
struct Superseded {};

// Counts the runs on the stack, for inGetInfo().
struct RunOnStack {
    int& depth;
    explicit RunOnStack(int& d) : depth(d) { ++depth; }
    ~RunOnStack() { --depth; }
};

TrapError divisionByZero() {
    return {11, QStringLiteral("Division by zero")};
}

} // namespace

NowPlaying::NowPlaying(NowPlayingView& view, PlayerApi& player, TrayTooltipSink& tray,
                       PictureLoader OLELoadPicture, ErrorBox box)
    : m_view(view), m_player(player), m_tray(tray), m_loadPicture(std::move(OLELoadPicture)),
      m_box(std::move(box)) {}

// --- player events -------------------------------------------------------------------

void NowPlaying::MPlayer_PlayStateChange(int32_t NewState) {
    // The display first, then the state: the status line reports a state whose display is
    // already rebuilt or blanked.
    if (NewState == playStateCode(PlayState::Playing))
        GetInfo();
    else if (NewState == playStateCode(PlayState::Transitioning))
        ClearInfo();
    m_view.setStatusText(QStringLiteral("PlayStateChange = ") + QString::number(NewState));
}

void NowPlaying::MPlayer_CurrentMediaItemAvailable(const QString&) {
    m_view.setStatusText(QStringLiteral("CurrentMediaItemAvailable"));
    GetInfo();
}

void NowPlaying::MPlayer_StatusChange() {
    m_view.setStatusText(QStringLiteral("StatusChange"));
}

void NowPlaying::MPlayer_NewStream() {
    m_view.setStatusText(QStringLiteral("NewStream"));
}

void NowPlaying::MPlayer_Buffering(bool) {
    m_view.setStatusText(QStringLiteral("Buffering"));
}

void NowPlaying::MPlayer_MediaChange(const QString&) {
    m_view.setStatusText(QStringLiteral("MediaChange "));
}

void NowPlaying::MPlayer_CurrentItemChange(const QString&) {
    m_view.setStatusText(QStringLiteral("CurrentItemChange"));
}

void NowPlaying::MPlayer_DeviceConnect(const QString&) {
    m_view.setStatusText(QStringLiteral("DeviceConnect"));
}

void NowPlaying::MPlayer_DeviceStatusChange(const QString&, const QString&) {
    m_view.setStatusText(QStringLiteral("DeviceStatusChange"));
}

// --- now-playing display ---------------------------------------------------------------

bool NowPlaying::isAdvert(const QString& adType, const QString& address) {
    if (adType.isEmpty() && !isRelayAddress(address))
        return false;
    return adType.toLower() != QLatin1String("none");
}

void NowPlaying::GetInfo() {
    // Never an error box over an open one: while a box is open the request waits, and the
    // item current when the box has closed is shown then (the newest replaces older ones).
    if (ErrorTrap::boxOpen()) {
        m_getInfoWaits = true;
        return;
    }
    const bool outermost = m_getInfoDepth == 0;
    runGetInfo();
    if (outermost)
        settle();
}

void NowPlaying::settle() {
    if (m_getInfoDepth > 0)
        return;
    if (m_whenIdle) {
        // The window is going: a waiting request is dropped.
        m_getInfoWaits = false;
        std::exchange(m_whenIdle, {})();
        return;
    }
    while (m_getInfoWaits && !ErrorTrap::boxOpen()) {
        m_getInfoWaits = false;
        runGetInfo();
    }
    if (m_coverWaits && !ErrorTrap::boxOpen())
        std::exchange(m_coverWaits, {})();
}

void NowPlaying::whenIdle(std::function<void()> idle) {
    m_whenIdle = std::move(idle);
    settle();
}

void NowPlaying::runGetInfo() {
    // One trap per run: a nested GetInfo (started by an event while this one shows its box or
    // refreshes the tray) has its own, and its Abort does not end this one.
    ErrorTrap trap(QStringLiteral("GetInfo"), m_box);
    std::shared_ptr<const MediaItem> item;
    const RunOnStack depth(m_getInfoDepth);

    // While this run rebuilds the display, a tray refresh or an error box lets events run,
    // and a nested GetInfo for a newer item may rebuild it completely. The newer display
    // stands: this run stops rebuilding (and so never doubles the ampersands of a label it
    // did not build, nor lists its own item's attributes under the newer label).
    const quint64 rebuildsAtStart = m_rebuilds;
    bool rebuilding = false;
    const auto unit = [&](const std::function<void()>& body) {
        if (trap.run(body) == ErrorTrap::Outcome::Aborted)
            throw LeaveGetInfo{};
        if (rebuilding && m_rebuilds != rebuildsAtStart)
            throw Superseded{};
    };
    // A test is a unit too. When it fails and the user ignores the failure, the trap goes on
    // with the first unit the test guards, so the test counts as holding.
    const auto test = [&unit](const std::function<bool()>& condition) {
        bool holds = true;
        unit([&] { holds = condition(); });
        return holds;
    };
    // The held item; using it after its step failed is the "object not set" error.
    const auto current = [&item]() -> const MediaItem& {
        if (!item)
            throw errors::objectNotSet();
        return *item;
    };
    const auto showLabel = [this] { m_view.setInfoCaption(m_infoCaption); };
    const auto appendListing = [this](const QString& piece) {
        m_listing += piece;
        m_view.setAttributesText(m_listing);
    };

    try {
        unit([&] { m_view.setMousePointer(Hourglass); });
        // The item is held to the end of the run: its attributes stay as they were read.
        unit([&] { item = m_player.currentMedia(); });
        unit([&] { m_Author = current().getItemInfo(QStringLiteral("AUTHOR")); });
        unit([&] { m_Artist = current().getItemInfo(QStringLiteral("Artist")); });
        unit([&] { m_Title = current().getItemInfo(QStringLiteral("TITLE")); });
        unit([&] { m_AdType = current().getItemInfo(QStringLiteral("ADTYPE")); });

        // Advert test. Skipping does not end the procedure: a new title is still shown.
        if (test([&] { return isAdvert(m_AdType, m_player.URL()); })) {
            unit([&] { m_view.setWindowCaption(QStringLiteral("Skipping Ad...")); });
            unit([&] { m_player.controls().next(); });
        }

        // Repeat guard: the same title (case counts) leaves the display as it is.
        const bool sameTitle = test([&] { return m_Title == m_LastTitle; });
        if (!sameTitle)
            try {
                rebuilding = true;
                // Album number, read leniently and rounded half to even; above 16 bits it is the
                // overflow error.
                unit([&] {
                    m_AlbumId =
                        roundToInt16(readLeadingNumber(current().getItemInfo(QStringLiteral("ALBUMID"))));
                });
                // The old cover goes, and a late picture of it with it; the album's details are
                // read afresh.
                unit([&] {
                    supersedeCover();
                    m_view.setCoverPicture(QImage());
                });
                unit([&] {
                    m_Album.clear();
                    m_MediumCover.clear();
                    m_LargeCover.clear();
                });

                // Album details and covers.
                if (test([&] { return m_AlbumId != 0; })) {
                    unit([&] { m_Album = current().getItemInfo(QStringLiteral("ALBUM")); });
                    unit([&] {
                        QString cover = current().getItemInfo(QStringLiteral("MCOVER"));
                        cover.replace(QStringLiteral("LZ"), QStringLiteral("MZ"), Qt::CaseInsensitive);
                        m_MediumCover = cover;
                    });
                    unit([&] { m_LargeCover = current().getItemInfo(QStringLiteral("LCOVER")); });
                    unit([&] { m_view.setCoverVisible(false); });
                    // The box stays hidden until its cover has arrived; the display goes on.
                    unit([&] { loadAlbumCover(m_LargeCover, m_MediumCover); });
                }

                // The label, line by line, each line added to the label as shown so far. Stream
                // text is fenced off wherever it meets the program's own words.
                unit([&] {
                    m_infoCaption = QStringLiteral("Title: ") + isolatedStreamText(m_Title) + CrLf;
                    showLabel();
                });
                unit([&] {
                    m_infoCaption += QStringLiteral("Artist: ") + isolatedStreamText(m_Artist) + CrLf;
                    showLabel();
                });
                unit([&] {
                    m_infoCaption += QStringLiteral("Album: ") + isolatedStreamText(m_Album) + CrLf;
                    showLabel();
                });
                unit([&] {
                    m_infoCaption += QStringLiteral("Author: ") + isolatedStreamText(m_Author) + CrLf;
                    showLabel();
                });

                // The tray shows the label's text as it is (a tooltip has no mnemonics).
                unit([&] { m_tray.setTooltip(m_infoCaption); });
                unit([&] { m_tray.refresh(); });

                // The label shows "&&" as one "&".
                unit([&] {
                    m_infoCaption.replace(QLatin1Char('&'), QStringLiteral("&&"));
                    showLabel();
                });

                // The caption line the window caption shows and scrolls.
                unit([&] {
                    m_CaptionText = isolatedStreamText(m_Title) + QStringLiteral(" ; Artist = ") +
                                    isolatedStreamText(m_Artist) + QStringLiteral("; Album = ") +
                                    isolatedStreamText(m_Album);
                    m_view.setCaptionLine(m_CaptionText);
                });

                // The listing starts with the label's text and a rule.
                unit([&] {
                    m_listing = m_infoCaption + QString(40, QLatin1Char('-')) + CrLf;
                    m_view.setAttributesText(m_listing);
                });

                // Attribute listing. Its bound n - 1 must fit the 16-bit index; without a
                // valid bound (the count failed, or the user ignored the overflow) there is no
                // listing.
                bool haveBound = false;
                int16_t last = 0;
                unit([&] {
                    const qint64 bound = static_cast<qint64>(current().attributeCount()) - 1;
                    if (bound < std::numeric_limits<int16_t>::min() ||
                        bound > std::numeric_limits<int16_t>::max())
                        throw errors::overflow();
                    last = static_cast<int16_t>(bound);
                    haveBound = true;
                });
                if (haveBound && last >= 0) {
                    m_AttrIndex = 0;
                    for (;;) {
                        if (m_listing.size() >= MaxListingLength) {
                            appendListing(QStringLiteral("\u2026") + CrLf);
                            break;
                        }
                        unit([&] {
                            const QString number = QString::number(m_AttrIndex);
                            appendListing(number + QLatin1Char(' ') +
                                          isolatedStreamText(current().getAttributeName(m_AttrIndex)) +
                                          QStringLiteral(" = "));
                        });
                        // The name is asked for again here.
                        unit([&] {
                            appendListing(isolatedStreamText(current().getItemInfo(
                                              current().getAttributeName(m_AttrIndex))) +
                                          CrLf);
                        });
                        // The index is a field a nested run may have moved; the step past the
                        // bound is computed wide so that it can never overflow 16 bits.
                        const int next = static_cast<int>(m_AttrIndex) + 1;
                        if (next > last) {
                            if (next <= std::numeric_limits<int16_t>::max())
                                m_AttrIndex = static_cast<int16_t>(next);
                            break;
                        }
                        m_AttrIndex = static_cast<int16_t>(next);
                    }
                }

                rebuilding = false;
                unit([&] { m_LastTitle = m_Title; });
                ++m_rebuilds;
            } catch (const Superseded&) {
                rebuilding = false;
            }

        unit([&] { item.reset(); });
        unit([&] { m_view.setMousePointer(DefaultPointer); });
    } catch (const LeaveGetInfo&) {
        m_view.setMousePointer(DefaultPointer);
    }
}

void NowPlaying::ClearInfo() {
    supersedeCover();
    m_infoCaption.clear();
    m_view.setInfoCaption(m_infoCaption);
    m_view.setCoverVisible(false);
    m_view.setCoverPicture(QImage());
}

// --- cover picture ---------------------------------------------------------------------

void NowPlaying::loadCover(const QString& address, std::function<void(const QImage&)> show) {
    if (!m_loadPicture)
        throw errors::objectNotSet();
    const quint64 epoch = m_coverEpoch;
    m_loadPicture(address, [this, alive = std::weak_ptr<int>(m_alive), epoch,
                            show = std::move(show)](const QImage& picture) {
        // A newer display, or the end of this object, supersedes a late picture.
        if (alive.expired() || epoch != m_coverEpoch)
            return;
        // Its steps may show an error box: never over an open one. The newest cover waits for
        // the box to close, as a GetInfo does.
        if (ErrorTrap::boxOpen()) {
            m_coverWaits = [this, epoch, show, picture] {
                if (epoch == m_coverEpoch)
                    show(picture);
            };
            return;
        }
        show(picture);
    });
}

void NowPlaying::loadAlbumCover(const QString& large, const QString& medium) {
    loadCover(large, [this, medium](const QImage& picture) { showLargeOrMediumCover(picture, medium); });
}

void NowPlaying::showLargeOrMediumCover(const QImage& large, const QString& medium) {
    // The rest of GetInfo's cover steps, once the large cover has arrived, under GetInfo's
    // trap. Abort leaves them with the box still hidden.
    const bool outermost = m_getInfoDepth == 0;
    {
        ErrorTrap trap(QStringLiteral("GetInfo"), m_box);
        const RunOnStack depth(m_getInfoDepth);
        const quint64 epoch = m_coverEpoch;
        const auto unit = [&](const std::function<void()>& body) {
            // The error box lets events run: a newer display may have started meanwhile.
            return trap.run(body) != ErrorTrap::Outcome::Aborted && epoch == m_coverEpoch;
        };
        bool tooTall = true;
        // Fit test, in single precision: a large cover reaching below the window's height in
        // pixels gives way to the medium one. Ignoring its failure loads the medium cover.
        const bool tested =
            unit([&] { m_view.setCoverPicture(large); }) && unit([&] {
                const float twipsPerPixel = static_cast<float>(m_view.twipsPerPixelY());
                if (twipsPerPixel == 0.0f)
                    throw divisionByZero();
                const float bottom =
                    static_cast<float>(m_view.coverTop()) + static_cast<float>(m_view.coverHeight());
                tooTall = bottom > static_cast<float>(m_view.windowHeightTwips()) / twipsPerPixel;
            });
        if (tested && !tooTall) {
            if (unit([&] { m_view.setCoverVisible(true); }))
                unit([&] { m_view.raiseCover(); });
        } else if (tested) {
            unit([&] {
                loadCover(medium, [this](const QImage& picture) {
                    m_view.setCoverPicture(picture);
                    m_view.setCoverVisible(true);
                    m_view.raiseCover();
                });
            });
        }
    }
    // Its box may have kept a GetInfo waiting.
    if (outermost)
        settle();
}

void NowPlaying::Picture1_DblClick() {
    // Fetched again on every double-click, also when the medium cover is already shown.
    supersedeCover();
    if (m_loadPicture)
        loadCover(m_MediumCover, [this](const QImage& picture) { m_view.setCoverPicture(picture); });
    else
        m_view.setCoverPicture(QImage());
    // The load's error box may have kept a GetInfo waiting.
    settle();
}

void NowPlaying::Picture1_MouseMove() {
    m_view.raiseCover();
}

} // namespace tunivox
