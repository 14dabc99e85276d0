#pragma once

// The proxy the desktop's settings give for an address. Looked up with Qt Network, which lives in
// a module of its own, loaded on the first request: the launch does not wait for it.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace corvane {

// The proxy for `url` in curl's form ("http://host:port", "socks5h://host:port"), with its user
// and password; empty for a direct connection.
QByteArray systemProxy(const QUrl& url, QString* user, QString* password);

} // namespace corvane
