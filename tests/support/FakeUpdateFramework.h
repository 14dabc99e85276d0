#pragma once

// An update framework that records what the application asks of it and lets a test play the
// framework's side: show an update, see the user attend to it, end the cycle.

#include "Platform/Updater.h"

#include <QStringList>

namespace corvane::test {

class FakeUpdateFramework final : public platform::UpdateFramework {
public:
    class Controller final : public platform::UpdaterController {
    public:
        explicit Controller(FakeUpdateFramework& owner) : owner_(owner) {}
        void checkForUpdates() override { ++owner_.userChecks; }

    private:
        FakeUpdateFramework& owner_;
    };

    int started = 0;
    int userChecks = 0;
    bool isRegular = false;
    QStringList badges;
    platform::UpdateDriverDelegate* driver = nullptr;

    QString feedKey() const override { return QStringLiteral("UpdateFeedURL"); }
    QString publicKeyKey() const override { return QStringLiteral("UpdatePublicKey"); }
    std::unique_ptr<platform::UpdaterController> startUpdater(platform::UpdateDriverDelegate& driverDelegate) override
    {
        ++started;
        driver = &driverDelegate;
        return std::make_unique<Controller>(*this);
    }
    void setRegular(bool regular) override { isRegular = regular; }
    bool regular() const override { return isRegular; }
    void setBadge(const QString& label) override { badges << label; }
    QString badge() const { return badges.isEmpty() ? QString() : badges.last(); }
};

} // namespace corvane::test
