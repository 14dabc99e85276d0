// The staged application's launch refresh against the stand-in, and the Secret Service store
// against the session's gnome-keyring. Runs inside scripts/desktop-session.

#include "Account.h"
#include "AppProcess.h"
#include "Platform/Linux/LinuxSecretStore.h"
#include "RelayStandIn.h"
#include "support.h"

#include "CorvaneConfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using platform::LinuxSecretStore;
using platform::SecretStore;

namespace {

template <class T>
T await(Task<T> task)
{
    auto result = std::make_shared<std::optional<T>>();
    auto run = [](Task<T> task, std::shared_ptr<std::optional<T>> out) -> Task<void> { *out = co_await std::move(task); };
    const Outcome outcome = finish(run(std::move(task), result), 30000);
    EXPECT_TRUE(outcome.finished && !outcome.error);
    return result->value();
}

// A D-Bus session bus of our own. Bare, it has no services and nothing to activate; activating,
// it starts the desktop's services on demand (the secret service, its prompter) in a home of its
// own, as a desktop without a login keyring does.
class BareBus {
public:
    enum class Services { none, activated };

    explicit BareBus(Services services = Services::none)
    {
        QFile config(dir_.filePath("bus.conf"));
        config.open(QIODevice::WriteOnly);
        config.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" + dir_.path().toUtf8() + R"(</listen>)"
            + (services == Services::activated ? "\n  <standard_session_servicedirs/>" : "") + R"(
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        config.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            QDir().mkpath(dir_.filePath(name));
            environment.insert(name, dir_.filePath(name));
        }
        QFile::setPermissions(dir_.filePath("XDG_RUNTIME_DIR"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        daemon_.setProcessEnvironment(environment);
        daemon_.start("dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--nopidfile", "--print-address=1"});
        daemon_.waitForReadyRead(5000);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~BareBus()
    {
        daemon_.terminate();
        daemon_.waitForFinished(3000);
    }
    QString address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

class RelayApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(inDesktopSession()) << "run inside scripts/desktop-session";
        QJsonObject info{{"CFBundleName", "Corvane"}, {"CFBundleShortVersionString", "9.4.1"}, {"RelayURL", relay.url()}};
        QFile file(dir.filePath("Info.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(info).toJson());
        relay.answer("/v1/status", RelayStandIn::Answer{.body = R"({"id":"e2e-account"})"});
    }

    // Starts the staged application, waits for its launch refresh, and stops it again.
    std::optional<RelayStandIn::Request> launch(const QString& bus = {}, int waitMs = 20000)
    {
        const std::size_t before = relay.count();
        AppProcess app;
        app.environment().insert("CORVANE_INFO", dir.filePath("Info.json"));
        if (!bus.isEmpty())
            app.environment().insert("DBUS_SESSION_BUS_ADDRESS", bus);
        app.start();
        const bool sent = waitUntil([&] { return relay.count() > before; }, waitMs);
        EXPECT_TRUE(app.running()) << "the application ended early";
        app.terminate();
        if (!sent)
            return std::nullopt;
        return relay.requests()[before];
    }

    QTemporaryDir dir;
    RelayStandIn relay;
};

} // namespace

TEST_F(RelayApp, LaunchRefreshSendsTheSameTokenEachTime)
{
    const auto first = launch();
    ASSERT_TRUE(first) << "no status query at launch";
    EXPECT_EQ(first->method, "GET");
    EXPECT_EQ(first->path, "/v1/status");
    EXPECT_EQ(first->header("x-app"), "9.4.1");
    const QString authorization = QString::fromStdString(first->header("authorization"));
    const auto match = QRegularExpression("^Bearer ([A-Za-z0-9_-]{43})$").match(authorization);
    ASSERT_TRUE(match.hasMatch()) << "malformed credential";

    const auto second = launch();
    ASSERT_TRUE(second);
    EXPECT_EQ(QString::fromStdString(second->header("authorization")), authorization);

    // The token is the one item the keyring holds for this application.
    LinuxSecretStore store;
    const auto stored = await(store.find({QString::fromUtf8(config::bundleIdentifier), "account"}));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(stored));
    EXPECT_EQ(std::get<QByteArray>(stored), match.captured(1).toLatin1());
}

TEST_F(RelayApp, NothingIsSentWithoutSecretService)
{
    BareBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // Generous: a keyring that answered would have been asked within a second or two.
    EXPECT_FALSE(launch(bus.address(), 8000)) << "a request went out without a token";
    EXPECT_EQ(relay.count(), 0u);
}

// --- The account token and the store itself against gnome-keyring ---

namespace {

SecretStore::Item uniqueItem(const char* what)
{
    return {QStringLiteral("test.corvane.%1.%2.%3").arg(what).arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch()),
        QStringLiteral("account")};
}

template <class Case>
bool is(const SecretStore::Lookup& lookup)
{
    return std::holds_alternative<Case>(lookup);
}

// Runs one of the hidden tests below in a child process on another bus.
int runChild(const char* test, const QString& bus)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=SecretStoreChild.%1").arg(test)});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

bool secretServiceOn(const QString& bus)
{
    QProcess probe;
    probe.start("dbus-send", {"--bus=" + bus, "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                 "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    probe.waitForFinished(5000);
    return probe.readAllStandardOutput().contains("boolean true");
}

} // namespace

namespace {

// Reads the account token; the result lands in `out`.
Task<void> readToken(std::shared_ptr<std::optional<std::optional<QString>>> out)
{
    *out = co_await Account::secret();
}

// The windows of the service's own prompts now on the screen.
QStringList promptWindows()
{
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--class", "gcr-prompter"});
    search.waitForFinished(5000);
    return QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Waits for a prompt while `done` is false and answers it with `keys` (xdotool arguments, each
// list one call); false when none came.
bool answerPrompt(const std::function<bool()>& done, const QList<QStringList>& keys)
{
    // Generous: the prompter is started on demand by the bus.
    QStringList windows;
    if (!runUntil([&] { return !(windows = promptWindows()).isEmpty() || done(); }, 60000) || windows.isEmpty())
        return false;
    QProcess::execute("xdotool", {"windowactivate", "--sync", windows.first()});
    for (const QStringList& call : keys)
        QProcess::execute("xdotool", call);
    return true;
}

} // namespace

// Two requests at once on a fresh installation both get the one token the keyring keeps.
TEST(AccountKeyring, TwoFirstReadsAtOnceGetTheSameToken)
{
    ASSERT_TRUE(inDesktopSession()) << "run inside scripts/desktop-session";
    FakePlatform fake;
    fake.bundle.id = uniqueItem("first-use").service;
    LinuxSecretStore store;
    SecretStore::install(&store);
    auto first = std::make_shared<std::optional<std::optional<QString>>>();
    auto second = std::make_shared<std::optional<std::optional<QString>>>();
    Job::start(readToken(first));
    Job::start(readToken(second));
    const bool ended = runUntil([&] { return first->has_value() && second->has_value(); }, 30000);
    SecretStore::install(&fake.secrets);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(first->value()) << "no token for the first";
    ASSERT_TRUE(second->value()) << "no token for the second";
    EXPECT_EQ(*first->value(), *second->value());
    const auto stored = await(store.find({*fake.bundle.id, "account"}));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(stored));
    EXPECT_EQ(QString::fromLatin1(std::get<QByteArray>(stored)), *first->value());
}

// A secret service without a default keyring (no login keyring was ever made): the first request
// asks the service to make one, which prompts for its password. Dismissed, nothing is sent and the
// write names the keyring; the next request asks again, and with a password the token is made.
TEST(AccountKeyring, MissingDefaultKeyringIsMadeThroughThePrompt)
{
    ASSERT_TRUE(inDesktopSession()) << "run inside scripts/desktop-session";
    BareBus bus(BareBus::Services::activated);
    ASSERT_FALSE(bus.address().isEmpty());
    EXPECT_EQ(runChild("DISABLED_NoDefaultKeyring", bus.address()), 0);
}

// Hidden: run by the test above on a bus whose secret service has no keyring yet.
TEST(SecretStoreChild, DISABLED_NoDefaultKeyring)
{
    FakePlatform fake;
    RelayStandIn relay;
    relay.answer("/v1/status", RelayStandIn::Answer{.body = R"({"id":"made"})"});
    fake.bundle.infoValues.insert("RelayURL", relay.url());
    LinuxSecretStore store;
    SecretStore::install(&store);
    Service service;

    Outcome written;
    Job::start(service.write("Hallo", Service::Action::translate, "en", false, [](const QString&) {}),
        [&](std::exception_ptr error) { written = {true, error}; });
    EXPECT_TRUE(answerPrompt([&] { return written.finished; }, {{"key", "Escape"}})) << "no prompt to make a keyring";
    ASSERT_TRUE(runUntil([&] { return written.finished; }, 60000));
    EXPECT_EQ(written.failure(), Service::Failure::unreachable(Service::Failure::Unreachable::Cause::keyring));
    EXPECT_EQ(relay.count(), 0u);

    Outcome refreshed;
    Job::start(service.refresh(), [&](std::exception_ptr error) { refreshed = {true, error}; });
    EXPECT_TRUE(answerPrompt([&] { return refreshed.finished; },
        {{"type", "--delay", "20", "pass"}, {"key", "Tab"}, {"type", "--delay", "20", "pass"}, {"key", "Return"}}))
        << "no prompt on the next request";
    ASSERT_TRUE(runUntil([&] { return refreshed.finished; }, 60000));
    ASSERT_TRUE(service.status()) << "no status after the keyring was made";
    EXPECT_EQ(service.status()->id, "made");
    ASSERT_EQ(relay.count(), 1u);
    const auto stored = await(store.find({*fake.bundle.id, "account"}));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(stored));
    EXPECT_EQ(relay.requests()[0].header("authorization"), "Bearer " + std::get<QByteArray>(stored).toStdString());
    SecretStore::install(&fake.secrets);
}

TEST(SecretStoreKeyring, MissingAddedAndNeverReplaced)
{
    ASSERT_TRUE(inDesktopSession()) << "run inside scripts/desktop-session";
    LinuxSecretStore store;
    const auto item = uniqueItem("kept");
    EXPECT_TRUE(is<SecretStore::Missing>(await(store.find(item))));
    EXPECT_TRUE(await(store.add(item, "first secret")));
    const auto found = await(store.find(item));
    ASSERT_TRUE(is<QByteArray>(found));
    EXPECT_EQ(std::get<QByteArray>(found), "first secret");

    EXPECT_FALSE(await(store.add(item, "second secret")));
    EXPECT_EQ(std::get<QByteArray>(await(store.find(item))), "first secret");
    EXPECT_TRUE(is<SecretStore::Missing>(await(store.find({item.service, "other"}))));

    const auto a = store.randomBytes(32), b = store.randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32);
    EXPECT_NE(*a, *b);
}

TEST(SecretStoreKeyring, NoServiceAndLockedStoreAreUnavailable)
{
    ASSERT_TRUE(inDesktopSession()) << "run inside scripts/desktop-session";
    {
        BareBus bus;
        EXPECT_EQ(runChild("DISABLED_Unavailable", bus.address()), 0);
    }

    // A keyring of our own, so that locking it leaves the session's alone.
    BareBus bus;
    QTemporaryDir home;
    QProcess keyring;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    environment.insert("HOME", home.path());
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_RUNTIME_DIR", home.path());
    keyring.setProcessEnvironment(environment);
    keyring.start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    ASSERT_TRUE(keyring.waitForStarted(5000));
    // The password on standard input; no event loop runs here, so flush it by hand.
    keyring.write("pass");
    keyring.waitForBytesWritten(5000);
    keyring.closeWriteChannel();
    ASSERT_TRUE(waitUntil([&] { return secretServiceOn(bus.address()); }, 10000)) << "private keyring did not start";
    EXPECT_EQ(runChild("DISABLED_LockedAfterUse", bus.address()), 0);
    keyring.terminate();
    keyring.waitForFinished(3000);
}

// Hidden: run by the test above on a bus without a secret service.
TEST(SecretStoreChild, DISABLED_Unavailable)
{
    LinuxSecretStore store;
    const auto item = uniqueItem("none");
    EXPECT_TRUE(is<SecretStore::Unavailable>(await(store.find(item))));
    EXPECT_FALSE(await(store.add(item, "secret")));
}

// Hidden: run by the test above against a private, unlocked keyring that it then locks.
TEST(SecretStoreChild, DISABLED_LockedAfterUse)
{
    LinuxSecretStore store;
    const auto item = uniqueItem("locked");
    ASSERT_TRUE(is<SecretStore::Missing>(await(store.find(item))));
    ASSERT_TRUE(await(store.add(item, "secret")));

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_TRUE(service);
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    ASSERT_TRUE(collection);
    GList* objects = g_list_append(nullptr, collection);
    EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    g_clear_error(&error);

    // Locked, and no prompter on this bus to unlock it: the existing item cannot be read. The
    // search sees locked items too, so a missing one is told as missing, yet nothing is added.
    EXPECT_TRUE(is<SecretStore::Unavailable>(await(store.find(item))));
    const auto other = uniqueItem("locked-other");
    EXPECT_TRUE(is<SecretStore::Missing>(await(store.find(other))));
    EXPECT_FALSE(await(store.add(other, "secret")));
    EXPECT_TRUE(is<SecretStore::Missing>(await(store.find(other))));
}

namespace {

bool lockDefaultCollection()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    g_clear_error(&error);
    if (!service)
        return false;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_clear_error(&error);
    bool locked = false;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
        g_clear_error(&error);
        g_list_free(objects);
        g_object_unref(collection);
    }
    g_object_unref(service);
    return locked;
}

} // namespace

// Reads `item` while the store is locked, and answers the prompt the read puts up: the password
// typed, or Escape when `password` is empty. None when no prompt came or the read never ended.
std::optional<SecretStore::Lookup> readThroughPrompt(LinuxSecretStore& store, const SecretStore::Item& item, const QString& password)
{
    auto found = std::make_shared<std::optional<SecretStore::Lookup>>();
    auto read = [](LinuxSecretStore* store, SecretStore::Item item, std::shared_ptr<std::optional<SecretStore::Lookup>> out) -> Task<void> {
        *out = co_await store->find(item);
    };
    Job::start(read(&store, item, found));

    // Generous: the prompter is started on demand by the bus.
    QStringList windows;
    if (!runUntil([&] { return !(windows = promptWindows()).isEmpty() || found->has_value(); }, 60000) || found->has_value()) {
        ADD_FAILURE() << "no unlock prompt appeared";
        return std::nullopt;
    }
    QProcess::execute("xdotool", {"windowactivate", "--sync", windows.first()});
    if (password.isEmpty()) {
        QProcess::execute("xdotool", {"key", "Escape"});
    } else {
        QProcess::execute("xdotool", {"type", "--delay", "20", password});
        QProcess::execute("xdotool", {"key", "Return"});
    }
    if (!runUntil([&] { return found->has_value(); }, 60000))
        return std::nullopt;
    return **found;
}

// The session's keyring locked after the token was stored: the next read asks the service to
// unlock it, which puts up its prompt; the user's password there brings the token back.
TEST(SecretStoreKeyring, LockedCollectionIsUnlockedThroughThePrompt)
{
    ASSERT_TRUE(inDesktopSession()) << "run inside scripts/desktop-session";
    LinuxSecretStore store;
    const auto item = uniqueItem("prompted");
    ASSERT_TRUE(await(store.add(item, "kept secret")));
    ASSERT_TRUE(lockDefaultCollection());

    const auto found = readThroughPrompt(store, item, "pass");
    ASSERT_TRUE(found);
    ASSERT_TRUE(is<QByteArray>(*found)) << "unlocked, yet no secret";
    EXPECT_EQ(std::get<QByteArray>(*found), "kept secret");
    EXPECT_TRUE(is<QByteArray>(await(store.find(item))));
}

// A prompt the user dismisses leaves the store unavailable: no token is made beside the old one.
TEST(SecretStoreKeyring, DismissedPromptIsUnavailable)
{
    ASSERT_TRUE(inDesktopSession()) << "run inside scripts/desktop-session";
    LinuxSecretStore store;
    const auto item = uniqueItem("dismissed");
    ASSERT_TRUE(await(store.add(item, "kept secret")));
    ASSERT_TRUE(lockDefaultCollection());

    const auto dismissed = readThroughPrompt(store, item, {});
    ASSERT_TRUE(dismissed);
    EXPECT_TRUE(is<SecretStore::Unavailable>(*dismissed));
    EXPECT_FALSE(await(store.add(item, "second secret")));

    // Leave the session's keyring unlocked for the tests after this one.
    const auto unlocked = readThroughPrompt(store, item, "pass");
    ASSERT_TRUE(unlocked && is<QByteArray>(*unlocked));
    EXPECT_EQ(std::get<QByteArray>(*unlocked), "kept secret");
}
