/*
 * Asks Qt for the system's proxies for a URL and returns the first usable one as an encoded
 * address, passing its credentials back separately through the two pointers.
 */
#include <QByteArray>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QString>
#include <QUrl>

// The proxy the system's settings give for `url`, in curl's form; empty for none.
extern "C" __attribute__((visibility("default"))) QByteArray corvane_system_proxy(
    const QUrl& url, QString* user, QString* password)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    for (const QNetworkProxy& proxy : proxies) {
        QByteArray scheme;
        switch (proxy.type()) {
        // A direct connection ends the search even if proxies follow it, leaving both credentials
        // untouched.
        case QNetworkProxy::NoProxy:
            return {};
        case QNetworkProxy::HttpProxy:
            scheme = "http";
            break;
        case QNetworkProxy::Socks5Proxy:
            // With socks5h curl lets the proxy resolve host names; with socks5 it resolves them
            // itself.
            scheme = proxy.capabilities() & QNetworkProxy::HostNameLookupCapability ? "socks5h" : "socks5";
            break;
        // Types without a scheme here, such as FtpCachingProxy, give way to the next entry.
        default:
            continue;
        }
        QUrl address;
        address.setScheme(QString::fromLatin1(scheme));
        address.setHost(proxy.hostName());
        address.setPort(proxy.port());
        *user = proxy.user();
        *password = proxy.password();
        return address.toEncoded();
    }
    return {};
}
