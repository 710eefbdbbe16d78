// The updates page and its opening.
#include "UpdatesLink.h"

#include "Hosts.h"
#include "ProcessLauncher.h"

#include <QUrl>

namespace tunivox {

QString updatesPageAddress() {
    return siteBase() + QStringLiteral("/tivelotunivox/updates.htm");
}

bool OpenUpdatesPage() {
    const QString address = updatesPageAddress();
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return false;
    return ProcessLauncher::startDetached(QStringLiteral("xdg-open"), {address});
}

} // namespace tunivox
