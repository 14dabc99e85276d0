#pragma once

// What the settings tests share: the fake platform with an application tree, zsh start-up folder
// and data folder of their own, the relay stand-in, and a relay client pointed at it.

#include "../shell-unit/Installation.h"
#include "Relay.h"
#include "RelayStandIn.h"
#include "Shortcuts.h"
#include "Task.h"

#include <QCoreApplication>

namespace corvane::test {

class World : public Installation {
public:
    World()
    {
        platform.bundle.infoValues.insert("RelayURL", relay.url());
        platform.bundle.infoValues.insert("CFBundleName", "Corvane");
        platform.bundle.infoValues.insert("CFBundleShortVersionString", "2.5");
        // The stand-in answers the status query unless a test says otherwise.
        relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"0123456789abcdef"})"});
        HotKey::createNames();
    }

    int statusQueries() const
    {
        int n = 0;
        for (const auto& r : relay.requests())
            n += r.path == "/v1/status";
        return n;
    }
    // Runs the status query to its end.
    void refresh()
    {
        bool done = false;
        Job::start(service.refresh(), [&](std::exception_ptr) { done = true; });
        runUntil([&] { return done; }, 10000);
    }

    RelayStandIn relay;
    Service service;
};

} // namespace corvane::test
