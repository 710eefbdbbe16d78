// The updates page and its opening.
#include "UpdatesLink.h"

#include "Hosts.h"
#include "ProcessLauncher.h"
#include "WebAddress.h"

#include <QUrl>

namespace tunivox {

QString updatesPageAddress() {
    return siteBase() + QStringLiteral("/tivelotunivox/updates.htm");
}

bool OpenUpdatesPage() {
    // An empty result ends the call before any process is started, so false covers both a refused
    // address and an opener that did not start.
    const QUrl url = fetchableAddress(QUrl(updatesPageAddress(), QUrl::StrictMode));
    if (url.isEmpty())
        return false;
    return ProcessLauncher::startDetached(QStringLiteral("xdg-open"), {url.toString()});
}

} // namespace tunivox
