#include "platform/WebAddress.h"

namespace tunivox {

QUrl fetchableAddress(const QUrl& url) {
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https")
        return {};
    // A password in an address would be sent to every server it redirects to, and shown.
    return url.adjusted(QUrl::RemoveUserInfo);
}

QString hostOf(const QUrl& url) {
    return url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
}

} // namespace tunivox
