// The write-back's paste into a real GTK field through the X server: the Ctrl+C route's answer is
// pasted in and the user's clipboard comes back as the field's process owned it; keys held and
// a focus that moved leave the answer on the clipboard instead.

#include "../box-e2e/Session.h"
#include "Box.h"
#include "FakePlatform.h"
#include "InPlace.h"
#include "Indicator.h"
#include "Platform/Linux/LinuxKeyboard.h"
#include "Platform/Linux/LinuxPasteboard.h"
#include "Platform/Linux/LinuxWorkspace.h"
#include "Relay.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>

using namespace corvane;
using namespace corvane::test;
using namespace corvane::test::box;
using Place = InPlace::Place;

namespace {

class PasteBack : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run inside scripts/desktop-session";
        qputenv("QT_QUICK_BACKEND", "software");
        platform::Workspace::install(&workspace);
        platform::Pasteboard::install(&pasteboard);
        platform::Keyboard::install(&keyboard);
        field = std::make_unique<Field>(clip);
        ASSERT_TRUE(waitFor([&] {
            const auto app = workspace.front();
            return app && app->pid > 0 && app->pid != QCoreApplication::applicationPid();
        }, 10000));
        front = workspace.front()->pid;
    }
    void TearDown() override
    {
        field.reset();
        platform::Keyboard::install(&fake.keyboard);
        platform::Pasteboard::install(&fake.pasteboard);
        platform::Workspace::install(&fake.workspace);
    }

    void replace(const QString& text, qint64 keyboardPid, bool released)
    {
        inPlace.replace(text, Service::Action::translate, Place{Place::Copy{}}, front, keyboardPid, released);
        ASSERT_TRUE(waitFor([&] { return !inPlace.busy(); }, 10000));
    }
    QString said()
    {
        Indicator& indicator = inPlace.indicator();
        if (indicator.target() != 1 || !indicator.panel().rootObject())
            return {};
        return indicator.panel().rootObject()->property("line").toString();
    }

    const QString clip = QStringLiteral("the user's clip \u2713 \u4e2d");
    FakePlatform fake;
    platform::LinuxWorkspace workspace;
    platform::LinuxPasteboard pasteboard;
    platform::LinuxKeyboard keyboard;
    Service service;
    Box box{service};
    InPlace inPlace{service, box};
    std::unique_ptr<Field> field;
    qint64 front = 0;
};

} // namespace

// The answer, white space around it kept, goes into the field; the clipboard is the user's again.
TEST_F(PasteBack, CopyRoutePastedAndClipboardRestored)
{
    replace(QStringLiteral("  Antwort \u00fc  "), front, true);
    EXPECT_TRUE(waitFor([&] { return field->text() == QStringLiteral("  Antwort \u00fc  "); }, 5000)) << field->text().toStdString();
    EXPECT_EQ(said(), "");
    EXPECT_TRUE(waitFor([&] { return field->clipboard() == clip; }, 5000)) << field->clipboard().toStdString();
}

// Return held: nothing is typed, the answer stays on the clipboard and the notice says so.
TEST_F(PasteBack, KeysHeldLeaveTheAnswerOnTheClipboard)
{
    replace(QStringLiteral("Antwort"), front, false);
    EXPECT_EQ(said(), "inplace.copied");
    EXPECT_EQ(field->clipboard(), "Antwort");
    EXPECT_EQ(field->text(), "");
}

// Focus in another process than at read time: nothing is typed, "inplace.moved".
TEST_F(PasteBack, FocusMovedLeavesTheAnswer)
{
    replace(QStringLiteral("Antwort"), front + 1, true);
    EXPECT_EQ(said(), "inplace.moved");
    EXPECT_EQ(field->clipboard(), "Antwort");
    EXPECT_EQ(field->text(), "");
}
