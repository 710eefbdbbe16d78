// The GET request the player sends for an address: one place, so that a stream asked for
// on a connection made ahead of time is asked for exactly as on a fresh one.
#pragma once

#include <QByteArray>
#include <QUrl>

namespace tunivox {

// With Icy-MetaData: 1 (a stream's titles come interleaved) and Connection: close.
QByteArray httpGetRequest(const QUrl& url);

} // namespace tunivox
