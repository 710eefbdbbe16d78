// Start-up: the main window is made while the splash shows, and its advert panels ask for
// their pages from then on, once each.
#include "MemorySettings.h"
#include "PlayerTestApp.h"
#include "StartedApp.h"
#include "TinyHttpServer.h"
#include "app/TunivoxApp.h"
#include "ui/AdvertPanel.h"
#include "ui/frmTunivox.h"

#include <gtest/gtest.h>

using namespace tunivox;
using tunivox::test::TinyHttpServer;
using tunivox::test::waitUntil;

// Starts the program through start() against a local HTTP server holding six advert pages, and
// watches two moments: the pages being requested, and the main window becoming available through
// form(). The requests must come first, and after all six panels have loaded the count for each
// page must still be one. testApplication() has to run before the site address is set, because its
// first call writes TUNIVOX_SITE itself.
TEST(StartUp, AdvertPagesAreAskedForWhileTheSplashShowsAndNotAgainAtTheLoad) {
    testApplication();
    TinyHttpServer site;
    QStringList pages;
    for (int i = 1; i <= 6; ++i) {
        pages << QStringLiteral("/ads/ads%1.htm").arg(i);
        site.serve(pages.last(), "text/html", "<html><body><p>Ad</p></body></html>");
    }
    const QByteArray siteBefore = qgetenv("TUNIVOX_SITE");
    qputenv("TUNIVOX_SITE", site.url(QString()).toUtf8());
    MemorySettings settings;
    TunivoxApp tunivox(settings);
    tunivox.start();

    const auto allAskedFor = [&] {
        for (const QString& page : pages)
            if (site.requestCount(page) == 0)
                return false;
        return true;
    };
    // Waiting for either event keeps a wrong order from running into the timeout; the next check
    // then tells which came first.
    ASSERT_TRUE(waitUntil([&] { return allAskedFor() || tunivox.form(); }, 20000));
    EXPECT_EQ(tunivox.form(), nullptr) << "the pages were asked for only once the window loaded";

    ASSERT_TRUE(waitUntil([&] { return tunivox.form() != nullptr; }, 20000));
    frmTunivox& form = *tunivox.form();
    const AdvertPanel* panels[] = {form.Scriptlet1[0], form.Scriptlet1[1], form.Scriptlet2[0],
                                   form.Scriptlet2[1], form.Scriptlet3[0], form.Scriptlet3[1]};
    // Counting waits until the panels have loaded, so a second request made during loading is
    // included.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const AdvertPanel* panel : panels)
                if (!panel->pageLoaded())
                    return false;
            return true;
        },
        20000));
    for (const QString& page : pages)
        EXPECT_EQ(site.requestCount(page), 1) << page.toStdString();
    qputenv("TUNIVOX_SITE", siteBefore);
}
