/*
 * Supplies the two base addresses, read anew from the environment on each call, and tests whether
 * an address lies under the relay's.
 */
#include "platform/Hosts.h"

#include <QUrl>
#include <QtGlobal>

namespace tunivox {

namespace {
QString fromEnvironment(const char* name, const char* fallback) {
    QString value = qEnvironmentVariable(name);
    // A variable holding only blanks counts as unset.
    if (value.trimmed().isEmpty())
        value = QString::fromUtf8(fallback);
    while (value.endsWith(u'/'))
        value.chop(1);
    return value;
}
} // namespace

QString relayBase() {
    return fromEnvironment("TUNIVOX_RELAY", TUNIVOX_RELAY_DEFAULT);
}
QString siteBase() {
    return fromEnvironment("TUNIVOX_SITE", TUNIVOX_SITE_DEFAULT);
}

bool isRelayAddress(const QString& address) {
    const QUrl relay(relayBase());
    const QUrl url(address.trimmed());
    if (!relay.isValid() || !url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == u"https" ? 443 : 80;
    if (scheme != relay.scheme().toLower() || url.host().compare(relay.host(), Qt::CaseInsensitive) != 0 ||
        url.port(defaultPort) != relay.port(defaultPort))
        return false;
    QString base = relay.path();
    // With both paths closed by a slash, base "/a" accepts "/a" and "/a/b" but not "/ab".
    if (!base.endsWith(u'/'))
        base += u'/';
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    return path.startsWith(base);
}

} // namespace tunivox
