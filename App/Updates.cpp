/*
 * Decides once whether an updater can exist, starts it when the controller is first used, and
 * answers its session callbacks by switching the application's regular state and badge.
 */
#include "Updates.h"

#include "Platform/Bundle.h"

#include <optional>

namespace corvane {

using namespace platform;

namespace {
std::optional<std::unique_ptr<Updates>>& slot()
{
    // An empty optional means undecided; a null pointer inside it means decided against, so make()
    // is not run again.
    static std::optional<std::unique_ptr<Updates>> decided;
    return decided;
}
} // namespace

std::unique_ptr<Updates> Updates::make()
{
    if (!UpdateFramework::installed() || !Bundle::installed())
        return nullptr;
    const UpdateFramework& framework = UpdateFramework::current();
    const Bundle& bundle = Bundle::current();
    if (bundle.info(framework.feedKey()).typeId() != QMetaType::QString
        || bundle.info(framework.publicKeyKey()).typeId() != QMetaType::QString)
        return nullptr;
    return std::unique_ptr<Updates>(new Updates);
}

Updates* Updates::shared()
{
    if (!slot())
        slot() = make();
    return slot()->get();
}

void Updates::resetShared()
{
    // Destroys the object and its controller too, so pointers from an earlier shared() dangle.
    slot().reset();
}

UpdaterController& Updates::controller()
{
    if (!controller_)
        controller_ = UpdateFramework::current().startUpdater(*this);
    return *controller_;
}

bool Updates::supportsGentleScheduledUpdateReminders()
{
    return true;
}

void Updates::willHandleShowingUpdate(bool, bool userInitiated)
{
    UpdateFramework::current().setRegular(true);
    // With userInitiated true no badge is set; otherwise it shows "1" until
    // didGiveUserAttentionToUpdate() empties it.
    if (!userInitiated)
        UpdateFramework::current().setBadge(QStringLiteral("1"));
}

void Updates::didGiveUserAttentionToUpdate()
{
    UpdateFramework::current().setBadge(QString());
}

void Updates::willFinishUpdateSession()
{
    UpdateFramework::current().setRegular(false);
}

} // namespace corvane
