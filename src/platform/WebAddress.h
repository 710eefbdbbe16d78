// The one rule for addresses the program fetches or hands to the browser, and how it names
// a server in its messages.
#pragma once

#include <QString>
#include <QUrl>

namespace tunivox {

// Absolute, http or https (any letter case), with a host. Returns the address without any
// user name and password in it, or an empty QUrl when the rule refuses it.
QUrl fetchableAddress(const QUrl& url);

inline bool isFetchable(const QUrl& url) {
    return !fetchableAddress(url).isEmpty();
}

// "host" or "host:port" when the address names a port.
QString hostOf(const QUrl& url);

} // namespace tunivox
