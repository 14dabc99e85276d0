/*
 * Checks what the box tells the user when a send fails. The first test hands prepared exceptions
 * straight to Box::failed through `mapped` and compares the phase that comes back; the second
 * starts a real send, lets it fail by itself and reads the box's phase. Both compare whole English
 * sentences, so the table has to load first, and the first also depends on the default locale,
 * which shapes numbers and times. A FakePlatform is always filled in before the Service and the
 * Box that work on it.
 */
#include "App.h"
#include "Box.h"
#include "English.h"
#include "FakePlatform.h"
#include "RelayStandIn.h"
#include "Relay.h"
#include "Settings.h"

#include <QLocale>
#include <QTcpServer>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;
using Failure = Service::Failure;

namespace {

// Runs the coroutine Box::failed to its end from plain test code: a job writes the result to `out`
// while runUntil waits up to ten seconds for it. On a timeout the caller gets a default Phase,
// whose kind is compose, so the check for `failed` reports it.
Box::Phase mapped(Box& box, std::exception_ptr error, const QString& text)
{
    std::optional<Box::Phase> out;
    // The lambda captures nothing and takes what it needs as parameters: a coroutine copies its
    // parameters into its frame, while captures would stay in the temporary closure, which is gone
    // once this statement ends.
    Job::start([](Box* b, std::exception_ptr e, QString t, std::optional<Box::Phase>* o) -> Task<void> {
        *o = co_await b->failed(e, t);
    }(&box, error, text, &out));
    runUntil([&] { return out.has_value(); }, 10000);
    return out.value_or(Box::Phase{});
}

} // namespace

TEST(BoxFailures, EveryCaseBecomesItsMessageNoteAndOffer)
{
    ASSERT_TRUE(loadEnglish());
    RelayStandIn relay;
    FakePlatform fake;
    fake.bundle.infoValues.insert("RelayURL", relay.url());
    relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
    // Set before anything is formatted: the grouping in "4,000" and the 12-hour clock below both
    // come from the default locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Service service;
    Box box(service);

    const QDateTime resets(QDate(2026, 3, 2), QTime(14, 5), Qt::LocalTime);
    const QString shortTime = QLocale().toString(QTime(14, 5), QLocale::ShortFormat);
    // Only the two ends are compared, since the space before PM differs between versions of the
    // locale data (plain or narrow no-break).
    ASSERT_TRUE(shortTime.startsWith("2:05") && shortTime.endsWith("PM")) << shortTime.toStdString();
    // 5,234 scalars, the first 1,000 of them a letter with a combining accent (two each).
    const QString longText = QString("e\u0301").repeated(1000) + QString(3234, u'x');
    // 1,000 × 2 + 3,234 = 5,234 code points. Counting visible characters would give 4,234, so the
    // note in the first case also settles which count the user sees.
    ASSERT_EQ(longText.toUcs4().size(), 5234);

    struct Case {
        const char* name;
        std::exception_ptr error;
        Box::Phase expected;
    };
    const QString noAnswer = "No answer came back. Try again.";
    const QString fair = "You have reached the fair-use limit for now.";
    // The reason of a limit does not change its message ("fair" and "daily" read the same), and a
    // note about renewal needs a reset time. Exceptions that are not a Failure end in the
    // no-answer text.
    const Case cases[] = {
        {"too long", std::make_exception_ptr(Failure::tooLong(4000)),
            Box::Phase::failure("This text is too long: at most 4,000 characters.", "Your text has 5,234 characters.")},
        {"limit with a reset time", std::make_exception_ptr(Failure::limit("fair", resets)),
            Box::Phase::failure(fair, "It renews at " + shortTime + ".")},
        {"limit for another reason, no reset", std::make_exception_ptr(Failure::limit("daily", std::nullopt)),
            Box::Phase::failure(fair)},
        {"unreachable", std::make_exception_ptr(Failure::unreachable()),
            Box::Phase::failure("The relay cannot be reached. Check your connection.")},
        {"no relay address", std::make_exception_ptr(Failure::unreachable(Failure::Unreachable::Cause::noRelay)),
            Box::Phase::failure("No relay address is set for this copy of Corvane, so it cannot rewrite anything. The README says how to set one.")},
        {"no token from the keyring", std::make_exception_ptr(Failure::unreachable(Failure::Unreachable::Cause::keyring)),
            Box::Phase::failure("Your keyring did not give Corvane its account key. Unlock the keyring, or let Corvane create one, and try again.")},
        {"no answer", std::make_exception_ptr(Failure::noAnswer()), Box::Phase::failure(noAnswer)},
        {"refused", std::make_exception_ptr(Failure::refused()), Box::Phase::failure("The relay declined this text.")},
        {"slow", std::make_exception_ptr(Failure::slow()), Box::Phase::failure("Too many requests at once. Wait a moment.")},
        {"update", std::make_exception_ptr(Failure::update()),
            Box::Phase::failure("This version is no longer supported. Please update.", std::nullopt, Box::Offer::update)},
        {"cut", std::make_exception_ptr(Failure::cut()), Box::Phase::failure("The answer was too long and was cut off.")},
        {"not a relay failure", std::make_exception_ptr(Cancelled{}), Box::Phase::failure(noAnswer)},
        {"a plain exception", std::make_exception_ptr(std::runtime_error("x")), Box::Phase::failure(noAnswer)},
    };
    for (const Case& c : cases) {
        // Every case gets the long text, yet only the too-long one may turn its length into a
        // note.
        const Box::Phase phase = mapped(box, c.error, longText);
        EXPECT_EQ(phase.kind, Box::Phase::failed) << c.name;
        EXPECT_EQ(phase.message, c.expected.message) << c.name << ": " << phase.message.toStdString();
        EXPECT_EQ(phase.note, c.expected.note) << c.name << ": " << phase.note.value_or("none").toStdString();
        EXPECT_EQ(phase.offer, c.expected.offer) << c.name;
    }
    // The limit asked the relay for a fresh status, once for each limit case.
    std::size_t statuses = 0;
    for (const auto& r : relay.requests())
        statuses += r.path == "/v1/status";
    // Compared before the German check below, which maps one more limit failure.
    EXPECT_EQ(statuses, 2u);

    // A 24-hour locale writes the same time its own way.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const Box::Phase german = mapped(box, std::make_exception_ptr(Failure::limit("fair", resets)), "x");
    EXPECT_EQ(german.note, "It renews at 14:05.");
    // The default locale belongs to the whole process, so it is put back to C for the tests that
    // run later.
    QLocale::setDefault(QLocale::c());
}

// A send that never reaches the network says what stands in its way: a copy without a relay
// address, a keyring that gives no token, or the network itself.
TEST(BoxFailures, WhatKeepsTheRequestFromTheRelayIsNamed)
{
    ASSERT_TRUE(loadEnglish());
    qputenv("QT_QUICK_BACKEND", "software");
    // Listening on port 0 lets the system pick a free port; closing the socket again leaves an
    // address where a connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
    closed.close();
    const struct {
        const char* name;
        // Runs before the Service is made. The keyring row keeps the dead address as well, so its
        // message shows that the missing token is reported and not the failed connection.
        std::function<void(FakePlatform&)> arrange;
        QString message;
    } cases[] = {
        {"no relay address", [](FakePlatform& p) { p.bundle.infoValues.remove("RelayURL"); },
            "No relay address is set for this copy of Corvane, so it cannot rewrite anything. The README says how to set one."},
        {"keyring locked or dismissed", [](FakePlatform& p) { p.secrets.available = false; },
            "Your keyring did not give Corvane its account key. Unlock the keyring, or let Corvane create one, and try again."},
        {"nothing listening", [](FakePlatform&) {}, "The relay cannot be reached. Check your connection."},
    };
    for (const auto& c : cases) {
        FakePlatform fake;
        fake.bundle.infoValues.insert("RelayURL", nowhere);
        c.arrange(fake);
        Service service;
        Box box(service);
        box.setText("Hallo");
        box.send(Service::Action::translate);
        // The failure arrives through the event loop, so the phase is polled; without this stop a
        // timeout would go on to compare the message of an unfinished send.
        ASSERT_TRUE(runUntil([&] { return box.phase().kind == Box::Phase::failed; }, 10000)) << c.name;
        EXPECT_EQ(box.phase().message, c.message) << c.name << ": " << box.phase().message.toStdString();
    }
}
