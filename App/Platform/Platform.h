#pragma once

// The operating system's services, one small interface per concern. The entry point installs one
// implementation of each (Linux, or the fake platform in unit tests); code above this layer reaches
// them through `Service::current()` and never includes a system header.

#include <cassert>

namespace corvane::platform {

template <class Service>
class Installed {
public:
    static Service& current()
    {
        assert(slot() && "platform service not installed");
        return *slot();
    }
    static bool installed() { return slot() != nullptr; }
    // Not owned: the installer keeps the object alive while it is installed.
    static void install(Service* service) { slot() = service; }

private:
    static Service*& slot()
    {
        static Service* instance = nullptr;
        return instance;
    }
};

} // namespace corvane::platform
