/*
 * Looks up each base address in the environment on every call; a blank variable counts as unset.
 */
#include "Hosts.h"

#include <QtGlobal>

namespace tunivox {

namespace {
QString fromEnvironment(const char* name, const char* fallback) {
    QString value = qEnvironmentVariable(name);
    if (value.trimmed().isEmpty())
        value = QString::fromUtf8(fallback);
    // Applies to the fallback too: "host//" becomes "host".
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

} // namespace tunivox
