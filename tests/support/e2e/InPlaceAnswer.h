#pragma once

// The in-place hot key pressed on the X server and the result panel's answer waited for, as every
// suite that drives the running application's in-place action does it.

#include "RelayStandIn.h"
#include "e2e/Desktop.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace corvane::test::e2e {

inline const QString hotKey = QStringLiteral("ctrl+alt+y");
inline const QString hotKeyText = QStringLiteral("Ctrl+Alt+Y");

// The visible result panel, empty when it is not shown.
inline QString resultWindow()
{
    return xdotool({"search", "--onlyvisible", "--name", "^Corvane Result$"}).section(u'\n', 0, 0);
}

// The visible one-line notice, empty when none is shown.
inline QString noticeWindow()
{
    return xdotool({"search", "--onlyvisible", "--name", "^Corvane Notice$"}).section(u'\n', 0, 0);
}

// Hot key, then the relay asked for exactly `text` (never with an object's placeholder), the
// result panel holding the keyboard and its answer finished; else what went wrong.
inline ::testing::AssertionResult answered(const RelayStandIn& relay, const QString& text)
{
    const auto writes = [&] {
        std::vector<std::string> bodies;
        for (const auto& request : relay.requests())
            if (request.path == "/v1/write")
                bodies.push_back(request.body);
        return bodies;
    };
    const std::size_t before = writes().size();
    xdotool({"mousemove", "600", "500"});
    xdotool({"key", "--clearmodifiers", hotKey});
    QString panel, notice;
    waitFor([&] { return !(panel = resultWindow()).isEmpty() || !(notice = noticeWindow()).isEmpty(); }, 15000);
    if (panel.isEmpty()) {
        // A picture past the notice's fade-in, or of what is in front.
        QThread::msleep(600);
        const QString shown = notice.isEmpty() ? xdotool({"getactivewindow"}) : notice;
        run(QStringLiteral("import"), {"-window", shown, artifacts() + "/inplace-no-panel.png"}, 15000);
        return ::testing::AssertionFailure() << "the hot key showed no result panel"
                                             << (notice.isEmpty() ? "" : " but a notice: " + appTree({"notice"}).simplified().toStdString());
    }
    if (!waitFor([&] { return writes().size() > before; }, 15000))
        return ::testing::AssertionFailure() << "the relay was asked nothing";
    const std::string body = writes().back();
    const QString asked = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object().value("text").toString();
    if (asked.contains(QChar(0xFFFC)))
        return ::testing::AssertionFailure() << "the relay was sent object placeholders: " << body;
    if (asked != text)
        return ::testing::AssertionFailure() << "the relay was asked for \"" << asked.toStdString() << "\", expected \""
                                             << text.toStdString() << "\"";
    // Keys go to the panel once it holds the keyboard.
    if (!waitFor([&] { return xdotool({"getactivewindow"}) == panel; }, 10000))
        return ::testing::AssertionFailure() << "the result panel never held the keyboard; active: "
                                             << xdotool({"getactivewindow", "getwindowname"}).toStdString();
    if (!waitFor([] { return appTree({"texts"}).contains("Replace"); }, 15000))
        return ::testing::AssertionFailure() << "the answer did not finish in the panel";
    return ::testing::AssertionSuccess();
}

// Return in the panel. The Replace hint shows while the answer streams but Return counts only
// once it is done, which the panel does not tell: Return again while the panel stays in front.
inline bool replaced()
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString panel = resultWindow();
        if (panel.isEmpty())
            return true;
        if (xdotool({"getactivewindow"}) == panel)
            xdotool({"key", "Return"});
        if (waitFor([] { return resultWindow().isEmpty(); }, 3000))
            return true;
    }
    return false;
}

} // namespace corvane::test::e2e
