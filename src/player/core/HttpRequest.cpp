/*
 * Turns an address into the whole text of a GET request, up to the blank line that ends its
 * headers.
 */
#include "player/core/HttpRequest.h"

namespace tunivox {

QByteArray httpGetRequest(const QUrl& url) {
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    // The target needs a path: "?a=b" alone becomes "/?a=b".
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']'; // an IPv6 address
    // port() is -1 when the address names none.
    if (url.port() > 0)
        host += ':' + QByteArray::number(url.port());
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nUser-Agent: TiveloTunivox/1.0\r\nIcy-MetaData: 1\r\nAccept: */*\r\n"
           "Connection: close\r\n\r\n";
}

} // namespace tunivox
