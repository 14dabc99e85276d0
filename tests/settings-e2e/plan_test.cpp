#include "Desk.h"

using namespace corvane::test;
using namespace corvane::test::settings;

namespace {

const QString question = QStringLiteral("Delete this account's data?");

int deletions(const RelayStandIn& relay)
{
    int n = 0;
    for (const auto& r : relay.requests())
        n += r.method == "DELETE" && r.path == "/v1/account";
    return n;
}

// The clipboard's text as another application reads it.
QString clipboardText()
{
    return run(QStringLiteral("/usr/bin/python3"),
        {"-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gdk, Gtk; "
               "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '')"},
        15000)
        .trimmed();
}

// The settings window open on the account tab, which shows the relay's account.
class Plan : public ::testing::Test {
protected:
    void SetUp() override
    {
        relay.answer("/v1/status", knownStatus());
        Desk::Options options;
        options.defaults.insert("settingsTab", "plan");
        desk_.emplace(relay, options);
        ASSERT_FALSE(desk_->await(settingsTitle, "7f3a9c21").isEmpty()) << texts(window(desk_->pid(), settingsTitle)).toStdString();
    }

    RelayStandIn relay;
    std::optional<Desk> desk_;
};

} // namespace

// The copy button puts the whole identifier, not the eight characters shown, on the clipboard
// that other applications read, and says so for a moment.
TEST_F(Plan, CopyPutsTheWholeIdentifierOnTheClipboard)
{
    Desk& desk = *desk_;
    ASSERT_TRUE(desk.click(settingsTitle, "Copy"));
    EXPECT_FALSE(desk.await(settingsTitle, "Copied").isEmpty()) << "the button does not say it copied";
    EXPECT_TRUE(waitFor([] { return clipboardText() == "7f3a9c21d4e8b650"; }, 10000)) << clipboardText().toStdString();
    EXPECT_FALSE(desk.await(settingsTitle, "Copy").isEmpty()) << "the button keeps saying it copied";
}

// Deleting asks first; Escape takes the question away without a request. Confirmed, the relay's
// 204 reads as done and anything else as failed.
TEST_F(Plan, DeletionAsksAndReportsWhatTheRelayAnswered)
{
    Desk& desk = *desk_;
    QList<Element> shown;
    xdotool({"windowactivate", "--sync", Desk::xwindow(settingsTitle)});

    ASSERT_TRUE(desk.click(settingsTitle, "Delete Data"));
    ASSERT_FALSE(desk.await(settingsTitle, question).isEmpty()) << "no confirmation";
    Desk::shot(settingsTitle, "settings-plan-confirm");
    xdotool({"key", "Escape"});
    EXPECT_TRUE(desk.await(settingsTitle, [](const QList<Element>& e) { return !named(e, question); }).size() > 0)
        << "Escape left the question open";
    EXPECT_EQ(deletions(relay), 0);

    struct Case {
        int status;
        QString result;
    };
    const Case cases[] = {
        {204, "The account's data was deleted."},
        {200, "The data could not be deleted. Try again later."},
    };
    int asked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        relay.answer("/v1/account", RelayStandIn::Answer{.status = c.status, .body = c.status == 204 ? "" : "{}"});
        ASSERT_TRUE(desk.click(settingsTitle, "Delete Data"));
        ASSERT_FALSE(desk.await(settingsTitle, question).isEmpty());
        // The question's own button comes after the row's.
        ASSERT_TRUE(desk.click(settingsTitle, "Delete Data", -1));
        shown = desk.await(settingsTitle, c.result);
        EXPECT_FALSE(shown.isEmpty()) << texts(window(desk.pid(), settingsTitle)).toStdString();
        EXPECT_EQ(deletions(relay), ++asked);
    }
    Desk::shot(settingsTitle, "settings-plan-deleted");
}
