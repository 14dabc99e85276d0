#include "SystemProxy.h"

#include "Module.h"

// Defined where the look-up is linked into the program itself (the tests); the application finds
// it in its module instead.
extern "C" QByteArray corvane_system_proxy(const QUrl& url, QString* user, QString* password) __attribute__((weak));

namespace corvane {

QByteArray systemProxy(const QUrl& url, QString* user, QString* password)
{
    using LookUp = QByteArray (*)(const QUrl&, QString*, QString*);
    static const LookUp lookUp = corvane_system_proxy
        ? &corvane_system_proxy
        : reinterpret_cast<LookUp>(moduleEntry("corvane-proxy.so", "corvane_system_proxy"));
    return lookUp(url, user, password);
}

} // namespace corvane
