#pragma once

// Connects the software-update framework, where the platform has one and the bundle configures
// it, to this tray application: a user-initiated check, and the application shown like a regular
// one while an update is on screen.

#include "Platform/Updater.h"

#include <QObject>

#include <memory>

namespace corvane {

class Updates : public QObject, public platform::UpdateDriverDelegate {
    Q_OBJECT
public:
    // None without a framework or without both of its entries (as texts) in the bundle;
    // decided once.
    static Updates* shared();
    // Forgets the decision, so that the next use decides again (tests).
    static void resetShared();

    // Made on first use; making it starts the updater.
    platform::UpdaterController& controller();
    void checkForUpdates() { controller().checkForUpdates(); }

    bool supportsGentleScheduledUpdateReminders() override;
    void willHandleShowingUpdate(bool handleShowingUpdate, bool userInitiated) override;
    void didGiveUserAttentionToUpdate() override;
    void willFinishUpdateSession() override;

private:
    Updates() = default;
    static std::unique_ptr<Updates> make();
    std::unique_ptr<platform::UpdaterController> controller_;
};

} // namespace corvane
