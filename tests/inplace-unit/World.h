#pragma once

// One in-place controller over the fake platform and the relay stand-in, with a front application
// whose focused element the test scripts.

#include "Box.h"
#include "FakePlatform.h"
#include "InPlace.h"
#include "Indicator.h"
#include "RelayStandIn.h"
#include "Relay.h"
#include "Shown.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QQuickView>

#include <gtest/gtest.h>

namespace corvane {

// Reads what the result panel was handed.
struct ShownProbe {
    static QString text(const Shown& shown) { return shown.text_; }
    static bool own(const Shown& shown) { return shown.isOwn_; }
    static void setPhase(Shown& shown, Shown::Phase phase) { shown.setPhase(std::move(phase)); }
    static void setAnswer(Shown& shown, const QString& answer) { shown.setAnswer(answer); }
};

namespace test {

using Answer = RelayStandIn::Answer;
using Attribute = platform::Accessibility::Attribute;

inline Answer streamed(std::vector<std::string> pieces, std::chrono::milliseconds gap = {})
{
    Answer answer;
    answer.contentType = "text/event-stream";
    for (const std::string& piece : pieces)
        answer.steps.push_back({RelayStandIn::data(R"({"text":")" + piece + R"("})"), gap});
    answer.steps.push_back({RelayStandIn::data(R"({"done":true})"), gap});
    return answer;
}

class World {
public:
    static constexpr qint64 frontPid = 42;

    World()
    {
        // The panels draw without a GPU in the offscreen platform.
        qputenv("QT_QUICK_BACKEND", "software");
        fake.bundle.infoValues.insert("RelayURL", relay.url());
        relay.answer("/v1/status", Answer{.status = 200, .body = R"({"id":"A1"})"});
        relay.answer("/v1/write", streamed({"answer"}));
        fake.permission.granted = true;
        fake.workspace.frontApp = platform::Workspace::Application{frontPid, "org.example.Editor"};
        // The terminal integration is off unless a test writes the start-up block here.
        previousZdotdir_ = qgetenv("ZDOTDIR");
        qputenv("ZDOTDIR", zdotdir.path().toLocal8Bit());
        previousBridge_ = qgetenv("CORVANE_BRIDGE_DIRECTORY");
        qputenv("CORVANE_BRIDGE_DIRECTORY", (bridgeHome.path() + "/terminal").toLocal8Bit());
    }
    virtual ~World()
    {
        shown().close(true);
        qputenv("ZDOTDIR", previousZdotdir_);
        qputenv("CORVANE_BRIDGE_DIRECTORY", previousBridge_);
    }
    void integrationOn()
    {
        QFile rc(zdotdir.path() + "/.zshrc");
        ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
        rc.write("# >>> Corvane terminal integration >>>\n# <<< Corvane terminal integration <<<\n");
    }

    // A focused element of the front application.
    FakeElementRef focused(const QString& name = "field", qint64 owner = frontPid)
    {
        auto element = fake.accessibility.make(name, owner);
        fake.accessibility.focus(element);
        return element;
    }
    // Presses the hot key and waits for the read to end.
    void press(bool fromMenu = false)
    {
        inPlace.run(fromMenu);
        ASSERT_TRUE(runUntil([&] { return !inPlace.busy(); }, 10000));
    }
    // The line the indicator shows now, empty when it shows none.
    QString said()
    {
        Indicator& indicator = inPlace.indicator();
        if (indicator.target() != 1 || !indicator.panel().rootObject())
            return {};
        return indicator.panel().rootObject()->property("line").toString();
    }
    Shown& shown() { return inPlace.shown(); }
    std::vector<RelayStandIn::Request> writes() const
    {
        std::vector<RelayStandIn::Request> out;
        for (const auto& r : relay.requests())
            if (r.path == "/v1/write")
                out.push_back(r);
        return out;
    }

    QTemporaryDir zdotdir;
    QByteArray previousZdotdir_;
    QTemporaryDir bridgeHome{QStringLiteral("/tmp/cwb-XXXXXX")};
    QByteArray previousBridge_;
    RelayStandIn relay;
    FakePlatform fake;
    Service service;
    Box box{service};
    InPlace inPlace{service, box};
};

} // namespace test
} // namespace corvane
