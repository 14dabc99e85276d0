// What a screen reader hears: a listener on the real accessibility bus, the staged application
// refusing the in-place action, and the line of its notice spoken as an alert.

#include "../inplace-e2e/Subject.h"

using namespace corvane::test;
using namespace corvane::test::inplace;

namespace {

// A screen reader's view of the bus: the application's events, one "type|role|name" per line.
class Listener {
public:
    Listener()
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(CORVANE_SOURCE_DIR "/tests/announce-e2e/listener.py")});
        EXPECT_TRUE(waitFor([&] { return drain(), ready_; }, 15000)) << "the listener did not start";
    }
    ~Listener()
    {
        process_.kill();
        process_.waitForFinished(3000);
    }
    // True once an alert named `text` was shown; the way screen readers pick up alerts.
    bool heardAlert(const QString& text, int ms = 10000)
    {
        return waitFor([&] {
            drain();
            for (const QString& line : heard_) {
                const QStringList parts = line.split(u'|');
                if (parts.size() >= 3 && parts[0].startsWith("object:state-changed:showing")
                    && (parts[1] == "alert" || parts[1] == "notification") && parts.mid(2).join(u'|') == text)
                    return true;
            }
            return false;
        }, ms);
    }
    QString heard() const { return heard_.join(" / "); }
    void forget() { drain(), heard_.clear(); }

private:
    void drain()
    {
        e2e::readLines(process_, [this](const QString& line) {
            if (line == "READY")
                ready_ = true;
            else
                heard_ << line;
        });
    }
    QProcess process_;
    bool ready_ = false;
    QStringList heard_;
};

} // namespace

// A refusal's notice reaches a screen reader as an alert carrying the notice's line, readable while
// the reader handles it, and again when the same refusal comes again.
TEST(Announcements, RefusalNoticesAreSpokenAsAlerts)
{
    requireDesktop();
    ASSERT_FALSE(busNameOwned(busName)) << "another copy is already running in this session";
    RelayStandIn relay;
    relay.answer("/v1/status", RelayStandIn::Answer{.status = 200, .body = R"({"id":"A1"})"});
    const QString line = QStringLiteral("Password fields stay private.");
    Listener listener;
    Started app(relay, settings());
    Subject subject({"password", "hunter2"});
    for (const char* press : {"first press", "second press"}) {
        SCOPED_TRACE(press);
        listener.forget();
        xdotool({"key", "--clearmodifiers", hotKey});
        EXPECT_TRUE(listener.heardAlert(line)) << listener.heard().toStdString();
        EXPECT_TRUE(writes(relay).empty());
        // Gone before the next press.
        EXPECT_TRUE(waitFor([] { return noticeWindow().isEmpty(); }, 10000));
        subject.focus();
    }
}
