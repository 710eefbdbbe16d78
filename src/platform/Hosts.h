// The two hosts the program talks to: the stream relay and the maker's web site.
// Compiled-in defaults, overridable by the environment (TUNIVOX_RELAY, TUNIVOX_SITE).
#pragma once

#include <QString>

namespace tunivox {

QString relayBase(); // no trailing slash, e.g. "http://127.0.0.1:8000"
QString siteBase();

} // namespace tunivox
