#include "World.h"

#include "App.h"
#include "FakeUpdateFramework.h"
#include "FirstRun.h"
#include "Look.h"
#include "Menu.h"
#include "Platform/Linux/LinuxDefaults.h"
#include "Settings.h"
#include "SettingsForm.h"
#include "Updates.h"

#include <QAccessible>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

using namespace corvane;
using namespace corvane::test;

namespace {

// The lookup goes by objectName through the whole object tree below the window. A null window or
// an unknown name both give nullptr, so one assertion on the result covers either failure.
QQuickItem* child(QQuickWindow* window, const char* name)
{
    return window ? window->findChild<QQuickItem*>(name) : nullptr;
}

// The system's languages as the desktop session gives them, with real user defaults in a file.
class SystemLanguage {
public:
    // LC_ALL and LC_MESSAGES are blanked because a value in either would take precedence over
    // LANG, and the locale passed here would then not count.
    SystemLanguage(World& world, const char* language, const char* locale = "en_US.UTF-8")
        : defaults_(folder_.filePath("defaults.json"), {"corvane"})
    {
        world.environment.set("LANGUAGE", language);
        world.environment.set("LANG", locale);
        world.environment.set("LC_ALL", "");
        world.environment.set("LC_MESSAGES", "");
        platform::Defaults::install(&defaults_);
    }
    // Uninstalls before the members go; otherwise the process would keep a pointer to a destroyed
    // defaults_.
    ~SystemLanguage() { platform::Defaults::install(nullptr); }
    platform::Defaults& defaults() { return defaults_; }

private:
    // Must stay declared before defaults_: the path handed to defaults_ is built from this folder,
    // and the folder must still exist while defaults_ is being destroyed.
    QTemporaryDir folder_;
    platform::LinuxDefaults defaults_;
};

TEST(FirstRun, SeedsEnglishAsTargetOnlyForAUserWhoseSystemSpeaksAnotherLanguage)
{
    // Qt Quick reads this when it sets up rendering, so it has to be set before a window is
    // created. The software backend draws without a GPU.
    qputenv("QT_QUICK_BACKEND", "software");
    // An empty target means that nothing may be seeded. LANGUAGE is a colon-separated list, so
    // "en:fr" counts as speaking another language and gets "en", while "en" alone gets nothing.
    // With LANGUAGE empty the answer comes from LANG, here fil_PH.
    struct Case {
        const char* language;
        std::optional<QString> target;
        const char* locale = "en_US.UTF-8";
    };
    // Filipino has no two-letter code; it is still a language other than English.
    for (const Case& c : {Case{"de", "en"}, Case{"en", std::nullopt}, Case{"en:fr", "en"}, Case{"", "en", "fil_PH.UTF-8"}}) {
        // Each case gets a fresh set. Destruction runs in reverse, so the delegate goes while the
        // defaults are still installed, and the defaults go before the world.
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
        // The button follows the stored target: enabled at once where "en" was seeded, disabled in
        // the one case that seeds nothing.
        EXPECT_EQ(done->isEnabled(), c.target.has_value()) << c.language;
        if (!c.target) {
            // Choosing a language lets the user finish.
            system.defaults().set("target", "fr");
            EXPECT_TRUE(done->isEnabled());
        }
        EXPECT_FALSE(system.defaults().boolValue("firstRunSeen"));
        // Emits the signal directly, without going through mouse or keyboard handling, so this
        // checks what finishing does and not whether the button can be pressed.
        QMetaObject::invokeMethod(done, "clicked");
        EXPECT_TRUE(system.defaults().boolValue("firstRunSeen"));
        EXPECT_FALSE(delegate.firstRun());
        // The delegate has already let go of the first run, but its deletion is deferred and no
        // events have run since, so the window pointer can still be read.
        EXPECT_FALSE(window->isVisible());
    }
}

// A German system would have "en" seeded, so finding "ja" after launch shows that seeding leaves
// an existing value alone.
TEST(FirstRun, KeepsAStoredTargetAndIsNotShownOnceSeen)
{
    qputenv("QT_QUICK_BACKEND", "software");
    World world;
    SystemLanguage system(world, "de");
    system.defaults().set("target", "ja");
    {
        // Scoped so that this delegate and its window are gone before the second launch, which
        // then depends on the stored flag alone.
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

// The stored shortcut is changed first and recorded() called after it, in both directions: the
// hint is checked only once the window has been told that recording ended.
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

// A Qt message handler is a plain function and cannot capture anything, so the lines go through
// this static list. It outlives a single round and has to be cleared before each capture.
QStringList& logged()
{
    static QStringList lines;
    return lines;
}

void keep(QtMsgType, const QMessageLogContext&, const QString& line)
{
    logged() << line;
}

// A settings file that does not parse is moved aside, under a name beside it that says so,
// before anything is written: the application goes on from the defaults, the log says where
// the file went, and a later unreadable file does not take the place of one kept before.
TEST(SettingsFile, OneThatDoesNotParseIsKeptAside)
{
    QTemporaryDir home;
    const QString folder = home.filePath("Corvane");
    const QString path = folder + "/app.corvane.Corvane.json";
    // The comma before the closing brace makes this invalid JSON; the second text lacks its
    // closing brace. The contents differ so that each kept file can be told apart by its bytes.
    const QByteArray first = R"({"target": "de", "firstRunSeen": true,})";
    const QByteArray second = R"({"target": "fr")";
    // The assertion inside returns from this lambda only, not from the test.
    auto write = [&](const QByteArray& bytes) {
        QDir().mkpath(folder);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // Maps the name of each file beside the settings file to its contents. It reads the folder
    // anew on each call, so results before and after a step can differ.
    auto kept = [&] {
        QMap<QString, QByteArray> out;
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            if (name != "app.corvane.Corvane.json") {
                QFile file(folder + "/" + name);
                file.open(QIODevice::ReadOnly);
                out.insert(name, file.readAll());
            }
        return out;
    };

    for (const QByteArray& bytes : {first, second}) {
        write(bytes);
        logged().clear();
        // The handler is swapped in around the constructor only, because that is where the file is
        // read and moved. It is restored before the expectations so that their own output is not
        // captured.
        const QtMessageHandler before = qInstallMessageHandler(keep);
        platform::LinuxDefaults defaults(path, {"corvane"});
        qInstallMessageHandler(before);
        EXPECT_FALSE(defaults.value("target").isValid()) << "the application starts on the defaults";
        EXPECT_FALSE(QFile::exists(path)) << "moved aside before anything is written";
        // The first write creates a new settings file at the original path, while the unreadable
        // one stays under its other name.
        defaults.set("shortcut.openBox", "Ctrl+Alt+Space");
        EXPECT_TRUE(QFile::exists(path));
        ASSERT_FALSE(kept().isEmpty());
        EXPECT_TRUE(kept().lastKey().contains("unreadable")) << kept().lastKey().toStdString();
        // Looks the name up by this round's bytes, so in the second round the log has to name the
        // file just moved and not the one kept in the first.
        const QString where = folder + "/" + kept().key(bytes);
        EXPECT_TRUE(logged().join("\n").contains(where)) << logged().join("\n").toStdString();
    }
    const QMap<QString, QByteArray> both = kept();
    ASSERT_EQ(both.size(), 2);
    // Iterating a QMap yields its values, so this compares contents regardless of the names
    // chosen. A second file overwriting the first would already have failed the size check.
    EXPECT_EQ(QSet<QByteArray>(both.begin(), both.end()), (QSet<QByteArray>{first, second})) << "both kept whole";

    // An empty file holds nothing to keep; a file that parses is read as it is.
    write("");
    EXPECT_FALSE(platform::LinuxDefaults(path, {"corvane"}).value("target").isValid());
    write(R"({"target": "ja"})");
    EXPECT_EQ(platform::LinuxDefaults(path, {"corvane"}).value("target"), "ja");
    // Still the two from the loop: neither the empty file nor the valid one was moved aside.
    EXPECT_EQ(kept().size(), 2);
}

// The first-run window as the user sees it: shown, the picker driven with the keyboard.
class FirstRunWindow : public ::testing::Test {
protected:
    void SetUp() override { qputenv("QT_QUICK_BACKEND", "software"); }
    // Shows the window and waits until it holds the keyboard.
    QQuickWindow* show()
    {
        firstRun = delegate.makeFirstRun();
        QQuickWindow* window = firstRun->window();
        if (!window)
            return nullptr;
        window->show();
        window->requestActivate();
        // Key events and focus need an active window, and grabbing needs an exposed one; both
        // arrive through the event loop, hence the wait of up to five seconds.
        runUntil([&] { return window->isExposed() && window->isActive(); }, 5000);
        return window;
    }
    // Sends press and release straight to the window, which passes them to the item holding focus.
    // The text matters for keys that type something, such as a space or a return.
    void key(QQuickWindow* window, int code, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
        QCoreApplication::sendEvent(window, &press);
        QCoreApplication::sendEvent(window, &release);
        // The condition is never true, so this simply lets events run for 50 ms, giving popups and
        // bindings time to settle before the next key.
        runUntil([] { return false; }, 50);
    }

    World world;
    Delegate delegate;
    // Not owned here: the delegate owns it, and a later show() points this at a new one.
    FirstRun* firstRun = nullptr;
};

// The placeholder row goes once a language is chosen: the picker then shows that language, not
// the row that took the placeholder's place; a stored code outside the list shows no row.
TEST_F(FirstRunWindow, PickerShowsTheChosenLanguage)
{
    QQuickWindow* window = show();
    ASSERT_TRUE(window);
    QQuickItem* picker = child(window, "targetPicker");
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->property("displayText").toString(), "first.choose");

    // Space opens the list only if the picker has the focus.
    picker->forceActiveFocus();
    key(window, Qt::Key_Space, " ");
    QObject* list = picker->property("popup").value<QObject*>();
    ASSERT_TRUE(list);
    ASSERT_TRUE(runUntil([&] { return list->property("opened").toBool(); }, 3000)) << "the list did not open";
    // Three steps down from the placeholder row are expected to land on German, so the count
    // depends on the order of the languages and on the placeholder being the first row.
    for (int i = 0; i < 3; ++i)
        key(window, Qt::Key_Down);
    key(window, Qt::Key_Return, "\r");
    EXPECT_EQ(world.platform.defaults.values.value("target"), "de");
    // Storing the choice removes the placeholder and shifts the rows up by one. The events are run
    // first so that the text is read after that shift.
    runUntil([] { return false; }, 100);
    EXPECT_EQ(picker->property("displayText").toString(), Languages::name("de"));
    EXPECT_TRUE(child(window, "doneButton")->isEnabled());

    world.platform.defaults.set("target", "xx");
    runUntil([] { return false; }, 100);
    // An index of -1 is how a combo box says that no row is current.
    EXPECT_EQ(picker->property("currentIndex").toInt(), -1);
    EXPECT_EQ(picker->property("displayText").toString(), "") << "a code outside the list shows no row";
}

// Trying to finish before a language is chosen says what is missing, in the hint under the
// picker and out loud: the window manager's close, Return, and a click on the dimmed button.
TEST_F(FirstRunWindow, FinishingWithoutALanguageSaysWhatIsMissing)
{
    QQuickWindow* window = show();
    ASSERT_TRUE(window);
    QQuickItem* done = child(window, "doneButton");
    QQuickItem* hint = child(window, "targetHint");
    ASSERT_TRUE(done && hint);
    EXPECT_FALSE(hint->isVisible());
    // Counts announcements of this one text, so each attempt below must raise the number by
    // exactly one: close gives 1, Return 2, the click 3.
    auto said = [&] { return world.platform.announcer.spoken.count("first.target"); };

    // The close is refused: the window stays visible and the hint appears instead.
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(said(), 1);

    key(window, Qt::Key_Return, "\r");
    EXPECT_EQ(said(), 2);
    // The centre of the button in scene coordinates. The events go to the window and not to the
    // button, so Qt Quick does its own hit testing, as for a real click on a disabled item.
    const QPointF at = done->mapToScene(QPointF(done->width() / 2, done->height() / 2));
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The last-but-one argument is the set of buttons held after the event, so it names the
        // left button on press and none on release.
        QMouseEvent event(type, at, window->mapToGlobal(at), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
        QCoreApplication::sendEvent(window, &event);
    }
    EXPECT_EQ(said(), 3);
    EXPECT_FALSE(world.platform.defaults.values.value("firstRunSeen").toBool());

    // Once a language is stored the hint goes and Return finishes.
    world.platform.defaults.set("target", "de");
    EXPECT_FALSE(hint->isVisible());
    key(window, Qt::Key_Return, "\r");
    EXPECT_TRUE(world.platform.defaults.values.value("firstRunSeen").toBool());
    // The count has not moved since the click: finishing with a language stored announces nothing.
    EXPECT_EQ(said(), 3);
}

// A button that cannot be pressed looks it: its label is dimmed, here and in the settings.
TEST_F(FirstRunWindow, DisabledButtonsLookDisabled)
{
    // With the relay answering 503 the plan tab gets no identifier to copy, which is what keeps
    // its copy button disabled further down.
    world.relay.answer("/v1/status", RelayStandIn::Answer{.status = 503, .body = "{}"});
    QQuickWindow* window = show();
    ASSERT_TRUE(window);
    // Reads the colour of the label itself, the button's contentItem. Without a label it returns
    // an invalid colour, which does not match the dim one.
    auto ink = [](QQuickItem* button) {
        QQuickItem* label = button->property("contentItem").value<QQuickItem*>();
        return label ? label->property("color").value<QColor>() : QColor();
    };
    QQuickItem* done = child(window, "doneButton");
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->isEnabled());
    EXPECT_EQ(ink(done), Look::shared().dim());
    world.platform.defaults.set("target", "de");
    ASSERT_TRUE(done->isEnabled());
    EXPECT_NE(ink(done), Look::shared().dim());

    SettingsWindow& settings = delegate.settings();
    // The tab is chosen before opening so that the window comes up with the plan form, where the
    // copy button is.
    SettingsTabs::bringForward(SettingsTab::plan);
    settings.open();
    QQuickItem* copy = child(settings.window(), "copyButton");
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->isEnabled()) << "no identifier yet";
    EXPECT_EQ(ink(copy), Look::shared().dim());
}

// The mark beside the application's name is a picture named by the bundle name (the sentence
// beside it is read once, by its own label), drawn in the window's ink: it shows in the dark.
TEST_F(FirstRunWindow, MarkIsTintedAndNamedAfterTheApplication)
{
    ASSERT_TRUE(QFile::copy(":/Resources/MenuMark.svg", world.platform.bundle.resources + "/MenuMark.svg"));
    // Set before the window is shown so that its first drawing is already dark. Look is shared by
    // the process, hence the switch back once the pixels are counted.
    Look::shared().setDark(true);
    QQuickWindow* window = show();
    ASSERT_TRUE(window);
    QQuickItem* mark = child(window, "mark");
    ASSERT_TRUE(mark);
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(mark);
    ASSERT_TRUE(a11y);
    EXPECT_EQ(a11y->role(), QAccessible::Graphic);
    EXPECT_EQ(a11y->text(QAccessible::Name), "Corvane");

    const QImage image = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    // The grabbed image is in device pixels while item geometry is in logical ones. If a window
    // 400 wide gives an image 800 wide, the ratio is 2, and a mark at x 20 with width 24 covers
    // pixels 40 to 87.
    const qreal ratio = image.width() / qreal(window->width());
    const QRect area = QRectF(mark->mapRectToScene(QRectF(0, 0, mark->width(), mark->height())).topLeft() * ratio,
        QSizeF(mark->width(), mark->height()) * ratio).toAlignedRect();
    ASSERT_FALSE(area.isEmpty());
    const QColor surface = Look::shared().surface();
    // Counts pixels more than 100 lighter than the surface, on a scale of 0 to 255. With a surface
    // of 30, a pixel of 131 counts and one of 130 does not. The loops include bottom and right
    // because QRect's edges are its last pixels.
    int light = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            light += QColor(image.pixel(x, y)).lightness() > surface.lightness() + 100;
    Look::shared().setDark(false);
    EXPECT_GT(light, area.width()) << "the mark is not drawn in a light ink on the dark surface";
}

// A stored code outside the list shows no row: stored before the window shows, or stored by other
// means while the placeholder row is still offered.
TEST_F(FirstRunWindow, UnknownStoredCodeShowsNoRow)
{
    // The first pass puts the value in before the window exists. The second clears it, shows a new
    // window with the placeholder, and then stores the code through set(), as a change made while
    // the window is open.
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "stored before" : "stored while shown");
        if (before)
            world.platform.defaults.values.insert("target", "xx");
        else
            world.platform.defaults.values.remove("target");
        QQuickWindow* window = show();
        ASSERT_TRUE(window);
        QQuickItem* picker = child(window, "targetPicker");
        ASSERT_TRUE(picker);
        if (!before) {
            EXPECT_EQ(picker->property("displayText").toString(), "first.choose");
            world.platform.defaults.set("target", "xx");
            runUntil([] { return false; }, 100);
        }
        EXPECT_EQ(picker->property("currentIndex").toInt(), -1);
        EXPECT_EQ(picker->property("displayText").toString(), "");
    }
}

class Updating : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QT_QUICK_BACKEND", "software");
        // Updates keeps one instance for the process, so what an earlier test configured has to be
        // dropped before this one's entries can count.
        Updates::resetShared();
        // With this flag stored, launching does not bring up the first-run window.
        world.platform.defaults.values.insert("firstRunSeen", true);
    }
    void TearDown() override
    {
        // The framework is a member of the fixture and is about to be destroyed, so it is
        // uninstalled first and the shared updater dropped with it.
        platform::UpdateFramework::install(nullptr);
        Updates::resetShared();
    }
    // An invalid QVariant leaves its entry out of the bundle altogether, which differs from
    // storing an empty text. Call it before Updates::shared(), which decides from these values.
    void configure(const QVariant& feed, const QVariant& key)
    {
        platform::UpdateFramework::install(&framework);
        if (feed.isValid())
            world.platform.bundle.infoValues.insert("UpdateFeedURL", feed);
        if (key.isValid())
            world.platform.bundle.infoValues.insert("UpdatePublicKey", key);
    }
    // Builds the menu only to read it: the entries are identified by objectName, so the result
    // does not depend on their displayed titles.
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
        // All state from the previous case is cleared, including the installed framework, so that
        // each case fails for the one reason it names.
        Updates::resetShared();
        world.platform.bundle.infoValues.remove("UpdateFeedURL");
        world.platform.bundle.infoValues.remove("UpdatePublicKey");
        platform::UpdateFramework::install(nullptr);
        if (c.framework)
            configure(c.feed, c.key);
        else {
            // Both entries are present and are texts here, which leaves the absent framework as
            // the only reason for having no updater.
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
    // Launching alone starts the updater, before any menu exists.
    EXPECT_EQ(framework.started, 1);

    QMenu menu;
    MenuItems items(delegate, menu);
    QAction* update = menu.findChild<QAction*>("menu.update");
    ASSERT_TRUE(update);
    update->trigger();
    EXPECT_EQ(framework.userChecks, 1);
    // The menu's check goes to the updater that launching started; a second one would have raised
    // this to 2.
    EXPECT_EQ(framework.started, 1) << "one updater for the process";
}

TEST_F(Updating, ShownUpdateMakesTheApplicationRegularAndBadgesOnlyScheduledChecks)
{
    configure("https://corvane.example/feed", "key");
    Updates& updates = *Updates::shared();
    // Asking for the controller is what registers the shared Updates object as the framework's
    // driver, so it has to come before the driver is used.
    updates.controller();
    ASSERT_EQ(framework.driver, &updates);
    EXPECT_TRUE(framework.driver->supportsGentleScheduledUpdateReminders());

    // The second argument tells whether the user started the check. False gives the badge "1",
    // which goes once the user has attended to the update; the application stays regular until the
    // session finishes.
    framework.driver->willHandleShowingUpdate(true, false);
    EXPECT_TRUE(framework.isRegular);
    EXPECT_EQ(framework.badge(), "1");
    framework.driver->didGiveUserAttentionToUpdate();
    EXPECT_EQ(framework.badge(), "");
    framework.driver->willFinishUpdateSession();
    EXPECT_FALSE(framework.isRegular);

    // Earlier badge changes are recorded in this list, so it is emptied for the last check to see
    // only what the next call adds.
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
    // Stands for an update being on show: reopening then goes to the updater and leaves the
    // settings closed.
    framework.isRegular = true;
    delegate.reopen();
    EXPECT_EQ(framework.userChecks, 1);
    EXPECT_FALSE(delegate.settings().visible());

    framework.isRegular = false;
    // The system takes the compose box's combination.
    const KeyCombo taken{Qt::Key_Space, Qt::ControlModifier};
    // Marked as taken before it is assigned, so that the box's shortcut conflicts with the system
    // and reopening has a reason to choose the shortcuts tab.
    world.platform.keys.takenBySystem << taken;
    Shortcuts::shared().set(HotKey::openBox, taken);
    // Compared as a difference, since earlier steps may have activated the application already.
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
    // The opening is queued at launch and happens only when events run, so the test has to turn
    // the event loop to see it.
    EXPECT_TRUE(runUntil([&] { return delegate.settings().visible(); }, 5000));
    EXPECT_EQ(delegate.settings().tab(), "plan");
}

TEST(Launch, ClosedWindowsGoWithTheirOwnerWhenNoEventLoopRunsAgain)
{
    qputenv("QT_QUICK_BACKEND", "software");
    World world;
    // A QPointer turns null when its object is deleted, which lets the test see the deletion after
    // the owner is gone.
    QPointer<FirstRun> replaced, finished;
    QPointer<SettingsForm> earlierForm;
    {
        Delegate delegate;
        replaced = delegate.makeFirstRun();
        // A second call replaces the first run made just before, and done() then retires this one,
        // so both ways of letting go of a window are covered.
        finished = delegate.makeFirstRun();
        finished->done();
        ASSERT_FALSE(delegate.firstRun());
        SettingsWindow& settings = delegate.settings();
        settings.open();
        ASSERT_TRUE(settings.window());
        earlierForm = settings.form(SettingsTab::plan);
        settings.window()->close();
        // Reopening after a close builds a new form, so the earlier one is left with nothing but
        // its pending deletion.
        settings.open();
        ASSERT_NE(settings.form(SettingsTab::plan), earlierForm);
        ASSERT_TRUE(replaced && finished && earlierForm) << "they wait for their deferred delete";
    }
    // No events have run since the objects were let go, so a deferred delete alone would leave
    // them alive here. They are gone because destroying the delegate took them along.
    EXPECT_FALSE(replaced);
    EXPECT_FALSE(finished);
    EXPECT_FALSE(earlierForm);
}

} // namespace
