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

} // namespace

// Deleting asks first; Escape takes the question away without a request. Confirmed, the relay's
// 204 reads as done and anything else as failed.
TEST(Plan, DeletionAsksAndReportsWhatTheRelayAnswered)
{
    RelayStandIn relay;
    relay.answer("/v1/status", knownStatus());
    Desk::Options options;
    options.defaults.insert("settingsTab", "plan");
    Desk desk(relay, options);
    QList<Element> shown = desk.await(settingsTitle, "7f3a9c21");
    ASSERT_FALSE(shown.isEmpty()) << texts(window(desk.pid(), settingsTitle)).toStdString();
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
