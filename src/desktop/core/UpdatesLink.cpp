// The updates page and its opening.
#include "desktop/core/UpdatesLink.h"

#include "platform/Hosts.h"
#include "platform/ProcessLauncher.h"
#include "platform/WebAddress.h"

#include <QUrl>

namespace tunivox {

QString updatesPageAddress() {
    return siteBase() + QStringLiteral("/tivelotunivox/updates.htm");
}

bool OpenUpdatesPage() {
    // StrictMode makes a malformed site address an invalid QUrl instead of letting Qt repair it;
    // an empty result ends the call before an opener is started.
    const QUrl url = fetchableAddress(QUrl(updatesPageAddress(), QUrl::StrictMode));
    if (url.isEmpty())
        return false;
    return ProcessLauncher::startDetached(QStringLiteral("xdg-open"), {url.toString()});
}

} // namespace tunivox
