#pragma once

// A login-item registration whose status and failures are scripted; records every call.

#include "Platform/LoginItem.h"

#include <QStringList>

#include <optional>

namespace corvane::test {

class FakeLoginItem final : public platform::LoginItem {
public:
    bool status = false;
    bool registerFails = false;
    bool unregisterFails = false;
    // What the system reports after a failed call; unchanged when unset.
    std::optional<bool> statusAfterFailure;
    QStringList calls; // "register", "unregister"

    bool enabled() const override { return status; }
    bool registerItem() override
    {
        calls << QStringLiteral("register");
        return finish(registerFails, true);
    }
    bool unregisterItem() override
    {
        calls << QStringLiteral("unregister");
        return finish(unregisterFails, false);
    }

private:
    bool finish(bool fails, bool onSuccess)
    {
        if (fails) {
            if (statusAfterFailure)
                status = *statusAfterFailure;
            return false;
        }
        status = onSuccess;
        return true;
    }
};

} // namespace corvane::test
