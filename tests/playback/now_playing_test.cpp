// The now-playing logic against a scripted player, window, tray and error box: advert
// skipping, the repeat guard, the album number, the covers, the texts of the label, tray,
// caption and listing, the error trap's answers, re-entry, and the event handlers.
#include "FakeNowPlaying.h"
#include "platform/Hosts.h"
#include "platform/QuietingErrorBox.h"
#include "platform/StreamText.h"
#include "playback/core/NowPlaying.h"
#include "player/core/MediaAttributes.h"

#include <gtest/gtest.h>

using namespace tunivox;
using namespace tunivox::test;

namespace {

const QString Hyphens = QString(40, QLatin1Char('-'));
const QString GetInfoTitle = QStringLiteral("TiveloTunivox: Error in Subroutine GetInfo ");

QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::gray);
    return image;
}

const QString RelayStation = relayBase() + QStringLiteral("/listen/kelvora17");
const QString Elsewhere = QStringLiteral("http://elsewhere.invalid:8000/live.ogg");

class NowPlayingTest : public ::testing::Test, protected FakeSurroundings {
protected:
    // Tuned to one of the relay's stations, as from the list.
    NowPlayingTest() { player.setURL(RelayStation); }
    QStringList loads;
    QMap<QString, QImage> pictures;
    NowPlaying np{view, player, tray, loadsAtOnce([this](const QString& address) {
                      loads << address;
                      log << QStringLiteral("load ") + address;
                      return pictures.value(address);
                  }),
                  box.box()};

    std::shared_ptr<FakeItem> play(std::initializer_list<std::pair<QString, QString>> attributes) {
        player.item = std::make_shared<FakeItem>(attributes);
        return player.item;
    }
    // A song with a new title and no album.
    std::shared_ptr<FakeItem> song(const QString& title) {
        return play({{"TITLE", title}, {"Artist", "Some Artist"}, {"ADTYPE", "none"}});
    }
};

// --- advert test --------------------------------------------------------------------------

// The relay's stations mark each song "none": anything else is skipped there. Other addresses
// (opened over the desktop bus) carry no ADTYPE: only one that is given and not "none" is.
struct AdvertCase {
    const char* name;
    QString address;
    std::optional<QString> adType; // nullopt: the item has no ADTYPE
    bool skipped;
};

class AdvertTest : public NowPlayingTest, public ::testing::WithParamInterface<AdvertCase> {};

TEST_P(AdvertTest, SkippedByTheRuleOfItsAddress) {
    const AdvertCase& c = GetParam();
    player.setURL(c.address);
    auto item = play({{"TITLE", "Jingle"}});
    if (c.adType)
        item->set("ADTYPE", *c.adType);

    np.GetInfo();

    EXPECT_EQ(player.count("next"), c.skipped ? 1 : 0);
    EXPECT_EQ(view.windowCaption, c.skipped ? QStringLiteral("Skipping Ad...") : QString());
    EXPECT_EQ(np.showsAdvert(), c.skipped);
    // Skipping does not end the procedure: the new title is shown either way.
    EXPECT_TRUE(view.info.startsWith(QStringLiteral("Title: Jingle\r\n")));
    EXPECT_EQ(np.lastTitle(), QStringLiteral("Jingle"));
    if (c.skipped) {
        EXPECT_LT(log.indexOf(QStringLiteral("caption Skipping Ad...")), log.indexOf(QStringLiteral("next")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdvertTest,
    ::testing::Values(AdvertCase{"lower", RelayStation, QStringLiteral("none"), false},
                      AdvertCase{"capitalised", RelayStation, QStringLiteral("None"), false},
                      AdvertCase{"upper", RelayStation, QStringLiteral("NONE"), false},
                      AdvertCase{"audio", RelayStation, QStringLiteral("audio"), true},
                      AdvertCase{"empty", RelayStation, QString(), true},
                      AdvertCase{"padded", RelayStation, QStringLiteral(" none"), true},
                      AdvertCase{"missing", RelayStation, std::nullopt, true},
                      AdvertCase{"elsewhereMissing", Elsewhere, std::nullopt, false},
                      AdvertCase{"elsewhereEmpty", Elsewhere, QString(), false},
                      AdvertCase{"elsewhereNone", Elsewhere, QStringLiteral("NONE"), false},
                      AdvertCase{"elsewhereAudio", Elsewhere, QStringLiteral("audio"), true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- repeat guard -------------------------------------------------------------------------

TEST_F(NowPlayingTest, SameTitleAgainChangesNothingButStillSkipsAdverts) {
    auto item =
        play({{"TITLE", "Spot"}, {"ADTYPE", "audio"}, {"ALBUMID", "4"}, {"LCOVER", "http://h/l.jpg"}});
    np.GetInfo();
    ASSERT_EQ(loads.size(), 1);
    const int infoWrites = view.infoWrites;
    const QString text1 = view.text1;
    view.info = QStringLiteral("changed by someone else");

    np.GetInfo();

    EXPECT_EQ(view.infoWrites, infoWrites);
    EXPECT_EQ(view.info, QStringLiteral("changed by someone else"));
    EXPECT_EQ(view.text1, text1);
    EXPECT_EQ(loads.size(), 1);
    EXPECT_EQ(player.count("next"), 2); // the advert test ran again
    EXPECT_EQ(view.pointer, DefaultPointer);
}

TEST_F(NowPlayingTest, RepeatGuardComparesCaseExactly) {
    song("Song");
    np.GetInfo();
    song("song");
    np.GetInfo();
    EXPECT_TRUE(view.info.startsWith(QStringLiteral("Title: song\r\n")));
    EXPECT_EQ(np.lastTitle(), QStringLiteral("song"));
}

TEST_F(NowPlayingTest, ItemWithoutTitleBuildsNothingAtFirst) {
    play({{"Artist", "Nobody"}, {"ADTYPE", "none"}, {"ALBUMID", "3"}, {"LCOVER", "http://h/l.jpg"}});
    np.GetInfo();

    EXPECT_EQ(view.infoWrites, 0);
    EXPECT_EQ(view.text1, DesignText1);
    EXPECT_TRUE(tray.tooltip.isEmpty());
    EXPECT_TRUE(np.captionText().isEmpty());
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_EQ(log, (QStringList{"pointer 11", "pointer 0"}));
}

// After a transition has blanked the display, the same title does not rebuild it.
TEST_F(NowPlayingTest, ClearInfoKeepsLastTitleSoTheSameTitleStaysBlank) {
    song("Song");
    np.GetInfo();
    const QString text1 = view.text1;
    const QString tooltip = tray.tooltip;
    const QString caption = np.captionText();

    np.ClearInfo();
    np.GetInfo();

    EXPECT_TRUE(view.info.isEmpty());
    EXPECT_FALSE(view.coverVisible);
    EXPECT_EQ(view.text1, text1);
    EXPECT_EQ(tray.tooltip, tooltip);
    EXPECT_EQ(np.captionText(), caption);
    EXPECT_EQ(np.lastTitle(), QStringLiteral("Song"));
}

// --- album number ---------------------------------------------------------------------------

struct AlbumIdCase {
    const char* name;
    std::optional<QString> albumId;
    int16_t expected;
};

class AlbumIdTest : public NowPlayingTest, public ::testing::WithParamInterface<AlbumIdCase> {};

TEST_P(AlbumIdTest, ReadLenientlyAndRoundedHalfToEven) {
    const AlbumIdCase& c = GetParam();
    auto item =
        play({{"TITLE", "T"}, {"ADTYPE", "none"}, {"ALBUM", "Best Of"}, {"LCOVER", "http://h/l.jpg"}});
    if (c.albumId)
        item->set("ALBUMID", *c.albumId);
    view.coverVisible = true; // to see that an item without an album leaves it alone

    np.GetInfo();

    EXPECT_TRUE(box.messages.isEmpty());
    EXPECT_EQ(np.albumId(), c.expected);
    if (c.expected == 0) {
        EXPECT_TRUE(view.info.contains(QStringLiteral("\r\nAlbum: \r\n")));
        EXPECT_TRUE(loads.isEmpty());
        EXPECT_TRUE(view.cover.isNull());
        EXPECT_TRUE(log.contains(QStringLiteral("cover none")));
        EXPECT_FALSE(log.contains(QStringLiteral("hide")));
        EXPECT_TRUE(view.coverVisible);
    } else {
        EXPECT_TRUE(view.info.contains(QStringLiteral("\r\nAlbum: Best Of\r\n")));
        EXPECT_EQ(loads, QStringList{QStringLiteral("http://h/l.jpg")});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AlbumIdTest,
                         ::testing::Values(AlbumIdCase{"missing", std::nullopt, 0},
                                           AlbumIdCase{"empty", QString(), 0},
                                           AlbumIdCase{"zero", QStringLiteral("0"), 0},
                                           AlbumIdCase{"letters", QStringLiteral("abc"), 0},
                                           AlbumIdCase{"halfDown", QStringLiteral("12.5"), 12},
                                           AlbumIdCase{"halfUp", QStringLiteral("13.5"), 14},
                                           AlbumIdCase{"trailingLetters", QStringLiteral("7xyz"), 7},
                                           AlbumIdCase{"negativeCounts", QStringLiteral("-3"), -3},
                                           AlbumIdCase{"largest", QStringLiteral("32767.4"), 32767}),
                         [](const auto& info) { return std::string(info.param.name); });

// Abort leaves the procedure before the title is remembered, so the next call tries again.
TEST_F(NowPlayingTest, AlbumIdOverflowShowsTheBoxAndAbortLetsTheNextCallRetry) {
    auto item = play({{"TITLE", "Big"}, {"ADTYPE", "none"}, {"ALBUMID", "40000"}});
    box.answers = {BoxAnswer::Abort};

    np.GetInfo();

    ASSERT_EQ(box.messages.size(), 1);
    EXPECT_EQ(box.titles[0], GetInfoTitle);
    EXPECT_EQ(box.messages[0], QStringLiteral("Error # 6 - Overflow\r\nOccurred in GetInfo."));
    EXPECT_EQ(view.pointer, DefaultPointer);
    EXPECT_EQ(view.infoWrites, 0);
    EXPECT_TRUE(np.lastTitle().isEmpty());

    item->set("ALBUMID", "32767.5"); // rounds to the even 32768: still too large
    np.GetInfo();
    EXPECT_EQ(box.messages.size(), 2);
    EXPECT_TRUE(np.lastTitle().isEmpty());

    item->set("ALBUMID", "2");
    np.GetInfo();
    EXPECT_EQ(box.messages.size(), 2);
    EXPECT_EQ(np.albumId(), 2);
    EXPECT_EQ(np.lastTitle(), QStringLiteral("Big"));
    EXPECT_TRUE(view.info.startsWith(QStringLiteral("Title: Big\r\n")));
}

// --- covers ---------------------------------------------------------------------------------

struct MediumCoverCase {
    const char* name;
    QString mcover;
    QString fetched;
};

class MediumCoverTest : public NowPlayingTest, public ::testing::WithParamInterface<MediumCoverCase> {};

TEST_P(MediumCoverTest, EveryLzInAnyCaseBecomesCapitalMz) {
    play({{"TITLE", "T"}, {"ADTYPE", "none"}, {"ALBUMID", "17"}, {"MCOVER", GetParam().mcover}});
    np.GetInfo();
    EXPECT_EQ(np.mediumCover(), GetParam().fetched);

    // The double-click fetches the medium cover again every time.
    loads.clear();
    np.Picture1_DblClick();
    np.Picture1_DblClick();
    EXPECT_EQ(loads, (QStringList{GetParam().fetched, GetParam().fetched}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediumCoverTest,
    ::testing::Values(
        MediumCoverCase{"upper", "http://h/cover/17.LZZZZZZZ.jpg", "http://h/cover/17.MZZZZZZZ.jpg"},
        MediumCoverCase{"lower", "http://h/cover/17.lzzzzzzz.jpg", "http://h/cover/17.MZzzzzzz.jpg"},
        MediumCoverCase{"mixed", "http://h/Lz/lZ.jpg", "http://h/MZ/MZ.jpg"},
        MediumCoverCase{"overlap", "http://h/LLZZ.jpg", "http://h/LMZZ.jpg"},
        MediumCoverCase{"none", "http://h/cover/17.jpg", "http://h/cover/17.jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FitCase {
    const char* name;
    int largeHeight; // the box's top is 10, the window 600 pixels high
    bool medium;
};

class FitTest : public NowPlayingTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitTest, LargeCoverBelowTheWindowGivesWayToTheMediumOne) {
    play({{"TITLE", "T"},
          {"ADTYPE", "none"},
          {"ALBUMID", "1"},
          {"MCOVER", "http://h/m.LZ.jpg"},
          {"LCOVER", "http://h/l.jpg"}});
    pictures["http://h/l.jpg"] = picture(300, GetParam().largeHeight);
    pictures["http://h/m.MZ.jpg"] = picture(100, 100);

    np.GetInfo();

    const QString large = QStringLiteral("cover 300x%1").arg(GetParam().largeHeight);
    QStringList expected{"cover none", "hide", "load http://h/l.jpg", large};
    if (GetParam().medium)
        expected << "load http://h/m.MZ.jpg"
                 << "cover 100x100";
    expected << "show"
             << "raise";
    QStringList coverSteps;
    for (const QString& entry : log)
        if (entry.startsWith("cover") || entry.startsWith("load") || entry == "hide" || entry == "show" ||
            entry == "raise")
            coverSteps << entry;
    EXPECT_EQ(coverSteps, expected);
    EXPECT_TRUE(view.coverVisible);
    EXPECT_EQ(view.cover.height(), GetParam().medium ? 100 : GetParam().largeHeight);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitTest,
                         ::testing::Values(FitCase{"fitsExactly", 590, false},
                                           FitCase{"onePixelOver", 591, true}, FitCase{"small", 100, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failing fit test, ignored, goes on with the unit it guards: the medium cover load.
TEST_F(NowPlayingTest, IgnoredFitTestLoadsTheMediumCover) {
    play({{"TITLE", "T"},
          {"ADTYPE", "none"},
          {"ALBUMID", "1"},
          {"MCOVER", "http://h/m"},
          {"LCOVER", "http://h/l"}});
    view.twipsPerPixel = 0;
    box.answers = {BoxAnswer::Ignore};

    np.GetInfo();

    ASSERT_EQ(box.messages.size(), 1);
    EXPECT_EQ(box.messages[0], QStringLiteral("Error # 11 - Division by zero\r\nOccurred in GetInfo."));
    EXPECT_EQ(loads, (QStringList{"http://h/l", "http://h/m"}));
    EXPECT_EQ(np.lastTitle(), QStringLiteral("T"));
}

TEST_F(NowPlayingTest, MouseMoveRaisesTheCoverOnly) {
    np.Picture1_MouseMove();
    EXPECT_EQ(log, QStringList{"raise"});
}

// --- texts ------------------------------------------------------------------------------------

TEST_F(NowPlayingTest, TextsOfLabelTrayCaptionAndListing) {
    play({{"TITLE", "Rock & Roll"},
          {"Artist", "A&B"},
          {"ADTYPE", "none"},
          {"AUTHOR", "Radio"},
          {"ALBUMID", "5"},
          {"ALBUM", "Hits"}});

    np.GetInfo();

    const QString label =
        QStringLiteral("Title: Rock & Roll\r\nArtist: A&B\r\nAlbum: Hits\r\nAuthor: Radio\r\n");
    const QString doubled =
        QStringLiteral("Title: Rock && Roll\r\nArtist: A&&B\r\nAlbum: Hits\r\nAuthor: Radio\r\n");
    EXPECT_EQ(view.info, doubled);
    EXPECT_EQ(tray.tooltip, label);
    EXPECT_EQ(tray.refreshes, 1);
    EXPECT_LT(log.indexOf("tooltip"), log.indexOf("refresh"));
    EXPECT_EQ(np.captionText(), QStringLiteral("Rock & Roll ; Artist = A&B; Album = Hits"));
    EXPECT_EQ(view.captionLine, np.captionText()); // the window is told the line
    EXPECT_EQ(view.text1, doubled + Hyphens + "\r\n" +
                              "0 TITLE = Rock & Roll\r\n"
                              "1 Artist = A&B\r\n"
                              "2 ADTYPE = none\r\n"
                              "3 AUTHOR = Radio\r\n"
                              "4 ALBUMID = 5\r\n"
                              "5 ALBUM = Hits\r\n");
    EXPECT_EQ(log.first(), QStringLiteral("pointer 11"));
    EXPECT_EQ(log.last(), QStringLiteral("pointer 0"));
}

TEST_F(NowPlayingTest, ThreeAttributesGiveLinesZeroToTwo) {
    play({{"TITLE", "T"}, {"Artist", "A"}, {"ADTYPE", "none"}});
    np.GetInfo();
    EXPECT_TRUE(view.text1.endsWith(Hyphens + "\r\n0 TITLE = T\r\n1 Artist = A\r\n2 ADTYPE = none\r\n"));
    EXPECT_EQ(np.captionText(), QStringLiteral("T ; Artist = A; Album = "));
}

TEST_F(NowPlayingTest, NoAttributesEndTheListingAfterTheHyphens) {
    auto item = song("T");
    item->countOverride = 0;
    np.GetInfo();
    EXPECT_TRUE(view.text1.endsWith(Hyphens + "\r\n"));
    EXPECT_TRUE(box.messages.isEmpty());
}

// A count whose bound does not fit 16 bits is the overflow error; ignored, there is no
// listing, and the procedure goes on.
TEST_F(NowPlayingTest, AttributeCountBeyondSixteenBitsSkipsTheListing) {
    auto item = song("T");
    item->countOverride = 40000;
    box.answers = {BoxAnswer::Ignore};
    np.GetInfo();
    ASSERT_EQ(box.messages.size(), 1);
    EXPECT_EQ(box.messages[0], QStringLiteral("Error # 6 - Overflow\r\nOccurred in GetInfo."));
    EXPECT_TRUE(view.text1.endsWith(Hyphens + "\r\n"));
    EXPECT_EQ(np.lastTitle(), QStringLiteral("T"));
}

// Hostile stream text as the player hands it over (each attribute cut where it enters): shown
// as plain text, fenced off from the program's own words everywhere it meets them, the whole
// listing bounded, and nothing in it fetched.
TEST_F(NowPlayingTest, HostileStreamTextIsBoundedFencedAndNeverFetched) {
    const QString rlo = QStringLiteral("\u202E");
    MediaAttributes announced;
    announced.set("TITLE", rlo + "<b>" + QString(1 << 20, QLatin1Char('x')) + "</b>");
    announced.set("Artist", "&amp; <img src=\"http://127.0.0.1/x.png\">" + rlo);
    announced.set("ADTYPE", "none");
    announced.set("ALBUMID", "3");
    announced.set("ALBUM", QString::fromUtf8("\xff\xfe\x01\x7f"));
    announced.set("LCOVER", "http://h/l.jpg");
    for (int i = 0; i < 1000; ++i)
        announced.set(QStringLiteral("COMMENT%1").arg(i), QString(1 << 12, QLatin1Char('c')));
    auto item = play({});
    for (int i = 0; i < announced.count(); ++i)
        item->set(announced.nameAt(i), announced.valueAt(i));

    np.GetInfo();

    const QString title = isolatedStreamText(announced.value("TITLE"));
    const QString artist = isolatedStreamText(announced.value("Artist"));
    const QString album = isolatedStreamText(announced.value("ALBUM"));
    const QString label =
        "Title: " + title + "\r\nArtist: " + artist + "\r\nAlbum: " + album + "\r\nAuthor: \r\n";
    EXPECT_LT(label.size(), 3 * MaxStreamTextLength);
    EXPECT_EQ(tray.tooltip, label);
    EXPECT_EQ(view.info, QString(label).replace("&", "&&"));
    EXPECT_EQ(np.captionText(), title + " ; Artist = " + artist + "; Album = " + album);
    EXPECT_TRUE(view.text1.startsWith(view.info + Hyphens + "\r\n0 TITLE = " + title +
                                      "\r\n1 Artist = " + artist + "\r\n"));
    EXPECT_LT(view.text1.size(), 100 * 1000); // of the item's megabyte
    EXPECT_TRUE(view.text1.endsWith(QStringLiteral("\u2026\r\n")));
    EXPECT_EQ(loads, QStringList{"http://h/l.jpg"});
    EXPECT_TRUE(box.messages.isEmpty());
}

// --- the error trap's answers -----------------------------------------------------------------

TEST_F(NowPlayingTest, RetryRunsTheFailedStepAgain) {
    auto item = play({{"TITLE", "T"}, {"ADTYPE", "none"}, {"ALBUMID", "1"}, {"ALBUM", "Hits"}});
    item->failInfo("ALBUM", 1);
    box.answers = {BoxAnswer::Retry};

    np.GetInfo();

    ASSERT_EQ(box.messages.size(), 1);
    EXPECT_EQ(box.titles[0], GetInfoTitle);
    EXPECT_EQ(
        box.messages[0],
        QStringLiteral("Error # 440 - Automation error: the player call failed\r\nOccurred in GetInfo."));
    EXPECT_EQ(np.album(), QStringLiteral("Hits"));
    EXPECT_TRUE(view.info.contains(QStringLiteral("Album: Hits\r\n")));
    EXPECT_EQ(np.lastTitle(), QStringLiteral("T"));
}

struct ListingIgnoreCase {
    const char* name;
    int failures; // of getAttributeName(1); -1: always
    int boxes;
    QString listing;
};

class ListingIgnoreTest : public NowPlayingTest, public ::testing::WithParamInterface<ListingIgnoreCase> {};

// Inside the listing, Ignore goes on with the next unit of the loop.
TEST_P(ListingIgnoreTest, IgnoreGoesOnWithTheNextUnitOfTheLoop) {
    auto item = play({{"TITLE", "T"}, {"Artist", "A"}, {"ADTYPE", "none"}});
    item->failName(1, GetParam().failures);
    box.answers = {BoxAnswer::Ignore, BoxAnswer::Ignore};

    np.GetInfo();

    EXPECT_EQ(box.messages.size(), GetParam().boxes);
    EXPECT_TRUE(view.text1.endsWith(Hyphens + "\r\n" + GetParam().listing)) << view.text1.toStdString();
    EXPECT_EQ(np.lastTitle(), QStringLiteral("T"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ListingIgnoreTest,
                         ::testing::Values(
                             // the line's start is lost, the value (asked with the name again) still comes
                             ListingIgnoreCase{"once", 1, 1, "0 TITLE = T\r\nA\r\n2 ADTYPE = none\r\n"},
                             ListingIgnoreCase{"always", -1, 2, "0 TITLE = T\r\n2 ADTYPE = none\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NowPlayingTest, NoCurrentItemAbortRestoresThePointerAndLeaves) {
    box.answers = {BoxAnswer::Abort};
    np.GetInfo();
    ASSERT_EQ(box.messages.size(), 1);
    EXPECT_EQ(box.messages[0],
              QStringLiteral(
                  "Error # 91 - Object variable or With block variable not set\r\nOccurred in GetInfo."));
    EXPECT_EQ(log, (QStringList{"pointer 11", "pointer 0"}));
    EXPECT_FALSE(np.inGetInfo());
}

// --- re-entry -----------------------------------------------------------------------------------

// The tray refresh lets events run; one of them starts GetInfo for a newer item (an advert
// being skipped moves the player on). Both runs finish; the newer display stands: the outer
// run neither doubles the ampersands of the label it did not build again, nor lists its own
// item's attributes under it.
TEST_F(NowPlayingTest, NestedGetInfoFromTheTrayRefreshLeavesTheNewerDisplay) {
    auto outer = play({{"TITLE", "Advert & Co"}, {"ADTYPE", "audio"}, {"X", "1"}});
    int nested = 0;
    tray.onRefresh = [&] {
        EXPECT_TRUE(np.inGetInfo());
        if (nested++ > 0)
            return;
        play({{"TITLE", "Rivers & Mountains"}, {"Artist", "Some Artist"}, {"ADTYPE", "none"}});
        np.GetInfo();
        EXPECT_TRUE(np.inGetInfo()); // the outer run is still on the stack
    };

    np.GetInfo();

    EXPECT_FALSE(np.inGetInfo());
    EXPECT_EQ(nested, 2);
    EXPECT_EQ(view.pointer, DefaultPointer);
    EXPECT_EQ(view.info,
              QStringLiteral("Title: Rivers && Mountains\r\nArtist: Some Artist\r\nAlbum: \r\nAuthor: \r\n"));
    EXPECT_TRUE(view.text1.endsWith(
        Hyphens + "\r\n0 TITLE = Rivers & Mountains\r\n1 Artist = Some Artist\r\n2 ADTYPE = none\r\n"))
        << view.text1.toStdString();
    EXPECT_EQ(np.lastTitle(), QStringLiteral("Rivers & Mountains"));
    EXPECT_EQ(np.captionText(), QStringLiteral("Rivers & Mountains ; Artist = Some Artist; Album = "));
    EXPECT_TRUE(box.messages.isEmpty());
}

// The error box lets events run while it is open. Items that arrive then (a title changing
// many times a second, each one failing too) never open a box over it: they wait, the newest
// replacing the older ones, and the newest is shown once the box has closed. The outer run
// finishes its own listing undisturbed.
struct BoxWaitCase {
    const char* name;
    BoxAnswer outerAnswer;
    QString outerLastTitle; // what the outer run leaves as the last title before the newest runs
};

class BoxWaitTest : public NowPlayingTest, public ::testing::WithParamInterface<BoxWaitCase> {};

TEST_P(BoxWaitTest, ItemsArrivingWhileTheBoxIsOpenWaitAndOnlyTheNewestRuns) {
    auto outer = play({{"TITLE", "Outer"}, {"ADTYPE", "none"}, {"X", "1"}});
    outer->failName(0, 1);
    int arrivals = 0;
    QString lastTitleAtWait;
    QString lastTitleAtSecondBox;
    box.whileOpen = [&] {
        if (arrivals > 0) {
            lastTitleAtSecondBox = np.lastTitle();
            return;
        }
        for (arrivals = 1; arrivals <= 50; ++arrivals) {
            play({{"TITLE", QStringLiteral("Title %1").arg(arrivals)},
                  {"ADTYPE", "none"},
                  {"ALBUMID", "40000"}});
            np.MPlayer_CurrentMediaItemAvailable(QString());
        }
        lastTitleAtWait = np.lastTitle();
    };
    box.answers = {GetParam().outerAnswer, BoxAnswer::Ignore};

    np.GetInfo();

    EXPECT_EQ(box.mostOpen, 1);
    EXPECT_EQ(lastTitleAtWait, QString()) << "an item ran while the box was open";
    EXPECT_EQ(view.status, QStringLiteral("CurrentMediaItemAvailable")); // the status line went on
    // The outer run's box, then the newest item's own overflow box: two boxes, one after the other.
    ASSERT_EQ(box.messages.size(), 2);
    EXPECT_EQ(lastTitleAtSecondBox, GetParam().outerLastTitle); // the outer run had finished
    EXPECT_EQ(box.messages[1], QStringLiteral("Error # 6 - Overflow\r\nOccurred in GetInfo."));
    EXPECT_EQ(np.lastTitle(), QStringLiteral("Title 50"));
    EXPECT_TRUE(view.info.startsWith(QStringLiteral("Title: Title 50\r\n"))) << view.info.toStdString();
    EXPECT_EQ(view.pointer, DefaultPointer);
    EXPECT_FALSE(np.inGetInfo());
}

INSTANTIATE_TEST_SUITE_P(Cases, BoxWaitTest,
                         ::testing::Values(BoxWaitCase{"outerIgnored", BoxAnswer::Ignore, "Outer"},
                                           BoxWaitCase{"outerAborted", BoxAnswer::Abort, ""},
                                           BoxWaitCase{"outerRetried", BoxAnswer::Retry, "Outer"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A way out of a stream whose every item fails: its title changes many times a second and
// every title's ALBUMID overflows. The user meets one box for the tune, whatever the answer,
// and the status line says once that further errors are not shown; the next tune shows its
// first error again.
struct RepeatingErrorCase {
    const char* name;
    BoxAnswer answer;
    bool titlesShown; // whether the later titles still reach the label
};

class RepeatingErrorTest : public NowPlayingTest, public ::testing::WithParamInterface<RepeatingErrorCase> {};

TEST_P(RepeatingErrorTest, TwoHundredFailingTitlesShowOneBox) {
    QStringList notices;
    QuietingErrorBox quieting(box.box(), [&](const QString& text) { notices << text; });
    NowPlaying quiet{view, player, tray, loadsAtOnce([](const QString&) { return QImage(); }),
                     quieting.box()};
    int arrived = 0;
    const auto arrive = [&] {
        ++arrived;
        play({{"TITLE", QStringLiteral("Title %1").arg(arrived)}, {"ADTYPE", "none"}, {"ALBUMID", "40000"}});
        quiet.MPlayer_CurrentMediaItemAvailable(QString());
    };
    // While the first box is open, titles keep coming.
    box.whileOpen = [&] {
        for (int i = 0; i < 20; ++i)
            arrive();
    };
    box.answers = {GetParam().answer, GetParam().answer};
    arrive();
    while (arrived < 200)
        arrive();

    EXPECT_EQ(box.messages, QStringList{QStringLiteral("Error # 6 - Overflow\r\nOccurred in GetInfo.")});
    EXPECT_EQ(box.titles, QStringList{GetInfoTitle});
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("Error # 6 - Overflow"))) << notices[0].toStdString();
    EXPECT_EQ(quiet.lastTitle(), GetParam().titlesShown ? QStringLiteral("Title 200") : QString());
    EXPECT_EQ(view.info.startsWith(QStringLiteral("Title: Title 200\r\n")), GetParam().titlesShown);
    EXPECT_EQ(view.pointer, DefaultPointer);
    EXPECT_FALSE(quiet.inGetInfo());

    box.whileOpen = {};
    quieting.newTune();
    arrive();
    EXPECT_EQ(box.messages.size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, RepeatingErrorTest,
                         ::testing::Values(RepeatingErrorCase{"ignored", BoxAnswer::Ignore, true},
                                           RepeatingErrorCase{"retried", BoxAnswer::Retry, true},
                                           RepeatingErrorCase{"aborted", BoxAnswer::Abort, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window may be closed while a GetInfo shows its box (the box's event loop runs the
// unload). What waits for the run to end runs once it has; a request that waited for the box
// is dropped, as the window is going.
TEST_F(NowPlayingTest, WhenIdleWaitsForTheRunOnTheStackAndDropsWaitingRequests) {
    play({{"TITLE", "Big"}, {"ADTYPE", "none"}, {"ALBUMID", "40000"}});
    int idle = 0;
    box.whileOpen = [&] {
        song("Newer");
        np.MPlayer_CurrentMediaItemAvailable(QString());
        np.whenIdle([&] {
            ++idle;
            EXPECT_FALSE(np.inGetInfo());
        });
        EXPECT_EQ(idle, 0);
    };
    box.answers = {BoxAnswer::Ignore};

    np.GetInfo();

    EXPECT_EQ(idle, 1);
    EXPECT_EQ(np.lastTitle(), QStringLiteral("Big"));
    EXPECT_EQ(box.messages.size(), 1);
    np.whenIdle([&] { ++idle; }); // nothing on the stack: at once
    EXPECT_EQ(idle, 2);
}

// --- event handlers --------------------------------------------------------------------------

TEST_F(NowPlayingTest, PlayingRebuildsTheDisplayBeforeTheStatusLine) {
    song("T");
    np.MPlayer_PlayStateChange(3);
    EXPECT_EQ(view.status, QStringLiteral("PlayStateChange = 3"));
    EXPECT_EQ(log.last(), QStringLiteral("status PlayStateChange = 3"));
    EXPECT_LT(log.indexOf("info"), log.indexOf("status PlayStateChange = 3"));
    EXPECT_EQ(np.lastTitle(), QStringLiteral("T"));
}

TEST_F(NowPlayingTest, TransitioningBlanksTheDisplayBeforeTheStatusLine) {
    song("T");
    np.GetInfo();
    view.coverVisible = true;
    log.clear();

    np.MPlayer_PlayStateChange(9);

    EXPECT_EQ(log, (QStringList{"info", "hide", "cover none", "status PlayStateChange = 9"}));
    EXPECT_TRUE(view.info.isEmpty());
    EXPECT_FALSE(view.coverVisible);
}

TEST_F(NowPlayingTest, OtherStatesOnlyChangeTheStatusLine) {
    song("T");
    for (int32_t state : {1, 2, 6, 8, 10, 0, -1, 11}) {
        log.clear();
        np.MPlayer_PlayStateChange(state);
        EXPECT_EQ(log, QStringList{QStringLiteral("status PlayStateChange = ") + QString::number(state)});
    }
    EXPECT_EQ(view.status, QStringLiteral("PlayStateChange = 11"));
    EXPECT_TRUE(np.lastTitle().isEmpty());
}

TEST_F(NowPlayingTest, ItemAvailableShowsTheStatusLineBeforeRebuilding) {
    song("T");
    np.MPlayer_CurrentMediaItemAvailable(QStringLiteral("whatever"));
    EXPECT_EQ(log.first(), QStringLiteral("status CurrentMediaItemAvailable"));
    EXPECT_EQ(log.at(1), QStringLiteral("pointer 11"));
    EXPECT_EQ(np.lastTitle(), QStringLiteral("T"));
}

TEST_F(NowPlayingTest, TheOtherEventsWriteTheirNamesOnly) {
    EXPECT_EQ(view.status, QStringLiteral("Player Status"));
    const std::vector<std::pair<std::function<void()>, QString>> events = {
        {[&] { np.MPlayer_StatusChange(); }, "StatusChange"},
        {[&] { np.MPlayer_NewStream(); }, "NewStream"},
        {[&] { np.MPlayer_Buffering(true); }, "Buffering"},
        {[&] { np.MPlayer_Buffering(false); }, "Buffering"},
        {[&] { np.MPlayer_MediaChange("item"); }, "MediaChange "},
        {[&] { np.MPlayer_CurrentItemChange("item"); }, "CurrentItemChange"},
        {[&] { np.MPlayer_DeviceConnect("dev"); }, "DeviceConnect"},
        {[&] { np.MPlayer_DeviceStatusChange("dev", "status"); }, "DeviceStatusChange"},
    };
    song("T");
    for (const auto& [raise, text] : events) {
        log.clear();
        raise();
        EXPECT_EQ(log, QStringList{QStringLiteral("status ") + text});
    }
}

} // namespace
