#pragma once

// Records the permission checks and settings openings; whether it is granted is scripted.

#include "Platform/Permission.h"

#include <QList>

namespace corvane::test {

class FakePermission final : public platform::Permission {
public:
    bool granted = false;
    QList<bool> checks; // the prompt flag of each check
    int settingsOpened = 0;

    bool trusted(bool prompt) override
    {
        checks << prompt;
        return granted;
    }
    void openSettings() override { ++settingsOpened; }
};

} // namespace corvane::test
