// The two hosts the program talks to: the stream relay and the maker's web site.
// Compiled-in defaults, overridable by the environment (TUNIVOX_RELAY, TUNIVOX_SITE).
#pragma once

#include <QString>

namespace tunivox {

QString relayBase(); // no trailing slash, e.g. "http://127.0.0.1:8000"
QString siteBase();

// Whether `address` is on the relay: the relay base's scheme, host and port (letter case and
// the scheme's default port aside), and a path under the base's own. The relay's stations
// follow the relay's own conventions (their items say what is an advert); other addresses,
// such as one opened over the desktop bus, do not.
bool isRelayAddress(const QString& address);

} // namespace tunivox
