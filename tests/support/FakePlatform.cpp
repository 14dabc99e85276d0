/*
 * Puts the scripted services in place for the lifetime of a FakePlatform and offers an event loop
 * wait for tests. The services are installed by address, so the object must outlive their use. The
 * shared shortcuts and the last pressed hot key are global state, cleared at both ends so that
 * nothing carries over between tests.
 */
#include "FakePlatform.h"

#include "Shortcuts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace corvane::test {

FakePlatform::FakePlatform()
{
    Bundle::install(&bundle);
    Defaults::install(&defaults);
    Processes::install(&processes);
    SingleInstance::install(&singleInstance);
    Workspace::install(&workspace);
    KeyGrabber::install(&keys);
    SecretStore::install(&secrets);
    Pasteboard::install(&pasteboard);
    Keyboard::install(&keyboard);
    Permission::install(&permission);
    LanguageRecognizer::install(&languages);
    Announcer::install(&announcer);
    Accessibility::install(&accessibility);
    LoginItem::install(&loginItem);
    Shortcuts::resetShared();
    HotKey::setLastPressed(std::nullopt);
}

FakePlatform::~FakePlatform()
{
    // Reset while the fakes are still installed; the members themselves are destroyed only after
    // this body has withdrawn their addresses.
    Shortcuts::resetShared();
    HotKey::setLastPressed(std::nullopt);
    Bundle::install(nullptr);
    Defaults::install(nullptr);
    Processes::install(nullptr);
    SingleInstance::install(nullptr);
    Workspace::install(nullptr);
    KeyGrabber::install(nullptr);
    SecretStore::install(nullptr);
    Pasteboard::install(nullptr);
    Keyboard::install(nullptr);
    Permission::install(nullptr);
    LanguageRecognizer::install(nullptr);
    Announcer::install(nullptr);
    Accessibility::install(nullptr);
    LoginItem::install(nullptr);
}

bool runUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The tick bounds each wait for events, so the time-out is seen even when nothing happens.
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        // The condition is asked once more, since it may have come true after the loop tested it.
        if (timer.elapsed() > timeoutMs)
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace corvane::test
