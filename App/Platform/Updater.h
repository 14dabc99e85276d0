#pragma once

// A software-update framework: it checks a feed, installs new versions and shows its own windows.
// Desktops whose packages are updated by the distribution install none.

#include "Platform.h"

#include <QString>

#include <memory>

namespace corvane::platform {

// What the framework's standard user interface tells the application while it shows an update.
class UpdateDriverDelegate {
public:
    virtual ~UpdateDriverDelegate() = default;
    virtual bool supportsGentleScheduledUpdateReminders() = 0;
    virtual void willHandleShowingUpdate(bool handleShowingUpdate, bool userInitiated) = 0;
    virtual void didGiveUserAttentionToUpdate() = 0;
    virtual void willFinishUpdateSession() = 0;
};

// The framework's standard updater; it starts its scheduled checks when made.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    virtual void checkForUpdates() = 0;
};

class UpdateFramework : public Installed<UpdateFramework> {
public:
    virtual ~UpdateFramework() = default;
    // The two information-dictionary entries the framework is configured with.
    virtual QString feedKey() const = 0;
    virtual QString publicKeyKey() const = 0;
    virtual std::unique_ptr<UpdaterController> startUpdater(UpdateDriverDelegate& driverDelegate) = 0;

    // The application shown like a regular one (with an icon in the dock) or as an accessory.
    virtual void setRegular(bool regular) = 0;
    virtual bool regular() const = 0;
    // The badge on the application's icon; empty removes it.
    virtual void setBadge(const QString& label) = 0;
};

} // namespace corvane::platform
