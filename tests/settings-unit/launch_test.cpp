#include "World.h"

#include "App.h"
#include "FakeUpdateFramework.h"
#include "FirstRun.h"
#include "Menu.h"
#include "Platform/Linux/LinuxDefaults.h"
#include "Settings.h"
#include "SettingsForm.h"
#include "Updates.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

using namespace corvane;
using namespace corvane::test;

namespace {

QQuickItem* child(QQuickWindow* window, const char* name)
{
    return window ? window->findChild<QQuickItem*>(name) : nullptr;
}

// The system's languages as the desktop session gives them, with real user defaults in a file.
class SystemLanguage {
public:
    SystemLanguage(World& world, const char* language, const char* locale = "en_US.UTF-8")
        : defaults_(folder_.filePath("defaults.json"), {"corvane"})
    {
        world.environment.set("LANGUAGE", language);
        world.environment.set("LANG", locale);
        world.environment.set("LC_ALL", "");
        world.environment.set("LC_MESSAGES", "");
        platform::Defaults::install(&defaults_);
    }
    ~SystemLanguage() { platform::Defaults::install(nullptr); }
    platform::Defaults& defaults() { return defaults_; }

private:
    QTemporaryDir folder_;
    platform::LinuxDefaults defaults_;
};

TEST(FirstRun, SeedsEnglishAsTargetOnlyForAUserWhoseSystemSpeaksAnotherLanguage)
{
    qputenv("QT_QUICK_BACKEND", "software");
    struct Case {
        const char* language;
        std::optional<QString> target;
        const char* locale = "en_US.UTF-8";
    };
    // Filipino has no two-letter code; it is still a language other than English.
    for (const Case& c : {Case{"de", "en"}, Case{"en", std::nullopt}, Case{"en:fr", "en"}, Case{"", "en", "fil_PH.UTF-8"}}) {
        World world;
        SystemLanguage system(world, c.language, c.locale);
        Delegate delegate;
        delegate.didFinishLaunching();
        EXPECT_EQ(system.defaults().string("target"), c.target) << c.language;
        ASSERT_TRUE(delegate.firstRun()) << c.language;
        QQuickWindow* window = delegate.firstRun()->window();
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        QQuickItem* done = child(window, "doneButton");
        ASSERT_TRUE(done);
        EXPECT_EQ(done->isEnabled(), c.target.has_value()) << c.language;
        if (!c.target) {
            // Choosing a language lets the user finish.
            system.defaults().set("target", "fr");
            EXPECT_TRUE(done->isEnabled());
        }
        EXPECT_FALSE(system.defaults().boolValue("firstRunSeen"));
        QMetaObject::invokeMethod(done, "clicked");
        EXPECT_TRUE(system.defaults().boolValue("firstRunSeen"));
        EXPECT_FALSE(delegate.firstRun());
        EXPECT_FALSE(window->isVisible());
    }
}

TEST(FirstRun, KeepsAStoredTargetAndIsNotShownOnceSeen)
{
    qputenv("QT_QUICK_BACKEND", "software");
    World world;
    SystemLanguage system(world, "de");
    system.defaults().set("target", "ja");
    {
        Delegate delegate;
        delegate.didFinishLaunching();
        EXPECT_EQ(system.defaults().string("target"), "ja");
        ASSERT_TRUE(delegate.firstRun());
    }
    system.defaults().set("firstRunSeen", true);
    Delegate delegate;
    delegate.didFinishLaunching();
    EXPECT_FALSE(delegate.firstRun());
}

TEST(FirstRun, ShortcutHintFollowsTheRecorder)
{
    qputenv("QT_QUICK_BACKEND", "software");
    World world;
    Shortcuts::shared().set(HotKey::openBox, std::nullopt);
    Delegate delegate;
    FirstRun* firstRun = delegate.makeFirstRun();
    EXPECT_FALSE(firstRun->hasShortcut());
    Shortcuts::shared().set(HotKey::openBox, KeyCombo{Qt::Key_K, Qt::ControlModifier | Qt::AltModifier});
    firstRun->recorded();
    EXPECT_TRUE(firstRun->hasShortcut());
    Shortcuts::shared().set(HotKey::openBox, std::nullopt);
    firstRun->recorded();
    EXPECT_FALSE(firstRun->hasShortcut());
}

class Updating : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QT_QUICK_BACKEND", "software");
        Updates::resetShared();
        world.platform.defaults.values.insert("firstRunSeen", true);
    }
    void TearDown() override
    {
        platform::UpdateFramework::install(nullptr);
        Updates::resetShared();
    }
    void configure(const QVariant& feed, const QVariant& key)
    {
        platform::UpdateFramework::install(&framework);
        if (feed.isValid())
            world.platform.bundle.infoValues.insert("UpdateFeedURL", feed);
        if (key.isValid())
            world.platform.bundle.infoValues.insert("UpdatePublicKey", key);
    }
    static QStringList menuEntries(Delegate& delegate)
    {
        QMenu menu;
        MenuItems items(delegate, menu);
        QStringList names;
        for (QAction* action : menu.actions())
            names << action->objectName();
        return names;
    }

    World world;
    FakeUpdateFramework framework;
};

TEST_F(Updating, NoUpdaterWithoutAFrameworkOrWithoutBothEntriesAsTexts)
{
    struct Case {
        const char* name;
        bool framework;
        QVariant feed, key;
    };
    const Case cases[] = {
        {"no framework on this desktop", false, "https://corvane.example/feed", "key"},
        {"feed only", true, "https://corvane.example/feed", QVariant()},
        {"key only", true, QVariant(), "key"},
        {"a number for the feed", true, 8080, "key"},
    };
    for (const Case& c : cases) {
        Updates::resetShared();
        world.platform.bundle.infoValues.remove("UpdateFeedURL");
        world.platform.bundle.infoValues.remove("UpdatePublicKey");
        platform::UpdateFramework::install(nullptr);
        if (c.framework)
            configure(c.feed, c.key);
        else {
            world.platform.bundle.infoValues.insert("UpdateFeedURL", c.feed);
            world.platform.bundle.infoValues.insert("UpdatePublicKey", c.key);
        }
        EXPECT_EQ(Updates::shared(), nullptr) << c.name;
        Delegate delegate;
        delegate.didFinishLaunching();
        EXPECT_EQ(framework.started, 0) << c.name;
        EXPECT_FALSE(menuEntries(delegate).contains("menu.update")) << c.name;
    }
}

TEST_F(Updating, LaunchStartsTheUpdaterAndTheMenuChecksThroughIt)
{
    configure("https://corvane.example/feed", "key");
    ASSERT_NE(Updates::shared(), nullptr);
    Delegate delegate;
    delegate.didFinishLaunching();
    EXPECT_EQ(framework.started, 1);

    QMenu menu;
    MenuItems items(delegate, menu);
    QAction* update = menu.findChild<QAction*>("menu.update");
    ASSERT_TRUE(update);
    update->trigger();
    EXPECT_EQ(framework.userChecks, 1);
    EXPECT_EQ(framework.started, 1) << "one updater for the process";
}

TEST_F(Updating, ShownUpdateMakesTheApplicationRegularAndBadgesOnlyScheduledChecks)
{
    configure("https://corvane.example/feed", "key");
    Updates& updates = *Updates::shared();
    updates.controller();
    ASSERT_EQ(framework.driver, &updates);
    EXPECT_TRUE(framework.driver->supportsGentleScheduledUpdateReminders());

    framework.driver->willHandleShowingUpdate(true, false);
    EXPECT_TRUE(framework.isRegular);
    EXPECT_EQ(framework.badge(), "1");
    framework.driver->didGiveUserAttentionToUpdate();
    EXPECT_EQ(framework.badge(), "");
    framework.driver->willFinishUpdateSession();
    EXPECT_FALSE(framework.isRegular);

    framework.badges.clear();
    framework.driver->willHandleShowingUpdate(true, true);
    EXPECT_TRUE(framework.isRegular);
    EXPECT_TRUE(framework.badges.isEmpty()) << "a check the user started gets no badge";
}

TEST_F(Updating, ReopenChecksWhileAnUpdateIsShownElseOpensTheSettingsOnTheNeededTab)
{
    configure("https://corvane.example/feed", "key");
    Delegate delegate;
    Updates::shared()->controller();
    framework.isRegular = true;
    delegate.reopen();
    EXPECT_EQ(framework.userChecks, 1);
    EXPECT_FALSE(delegate.settings().visible());

    framework.isRegular = false;
    // The system takes the compose box's combination.
    const KeyCombo taken{Qt::Key_Space, Qt::ControlModifier};
    world.platform.keys.takenBySystem << taken;
    Shortcuts::shared().set(HotKey::openBox, taken);
    const int activations = world.platform.workspace.activations;
    delegate.reopen();
    EXPECT_EQ(framework.userChecks, 1);
    EXPECT_TRUE(delegate.settings().visible());
    EXPECT_EQ(world.platform.defaults.values.value("settingsTab"), "shortcuts");
    EXPECT_EQ(world.platform.workspace.activations, activations + 1);
}

TEST(Launch, SettingsOnRequestOpenOnceLaunchingHasFinished)
{
    qputenv("QT_QUICK_BACKEND", "software");
    World world;
    world.platform.defaults.values.insert("firstRunSeen", true);
    world.platform.defaults.values.insert("settingsTab", "plan");
    world.platform.defaults.arguments.insert("showsSettings", "YES");
    Delegate delegate;
    delegate.didFinishLaunching();
    EXPECT_FALSE(delegate.settings().visible()) << "not before the launch handler has returned";
    EXPECT_TRUE(runUntil([&] { return delegate.settings().visible(); }, 5000));
    EXPECT_EQ(delegate.settings().tab(), "plan");
}

TEST(Launch, ClosedWindowsGoWithTheirOwnerWhenNoEventLoopRunsAgain)
{
    qputenv("QT_QUICK_BACKEND", "software");
    World world;
    QPointer<FirstRun> replaced, finished;
    QPointer<SettingsForm> earlierForm;
    {
        Delegate delegate;
        replaced = delegate.makeFirstRun();
        finished = delegate.makeFirstRun();
        finished->done();
        ASSERT_FALSE(delegate.firstRun());
        SettingsWindow& settings = delegate.settings();
        settings.open();
        ASSERT_TRUE(settings.window());
        earlierForm = settings.form(SettingsTab::plan);
        settings.window()->close();
        settings.open();
        ASSERT_NE(settings.form(SettingsTab::plan), earlierForm);
        ASSERT_TRUE(replaced && finished && earlierForm) << "they wait for their deferred delete";
    }
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(finished);
    EXPECT_FALSE(earlierForm);
}

} // namespace
