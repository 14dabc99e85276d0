#include "Box.h"
#include "FakePlatform.h"
#include "Relay.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

void key(QWindow& window, QEvent::Type type, int code, Qt::KeyboardModifiers modifiers, const QString& text = {})
{
    QKeyEvent event(type, code, modifiers, text);
    QCoreApplication::sendEvent(&window, &event);
}

} // namespace

// Keys pass through the controller first; what it declines reaches the draft field.
TEST(PanelKeys, ControllerFirstThenTheField)
{
    qputenv("QT_QUICK_BACKEND", "software");
    FakePlatform fake;
    Service service;
    Box box(service);
    box.open();
    Panel& panel = box.panel();
    ASSERT_TRUE(runUntil([&] { return panel.isVisible(); }, 5000));
    panel.requestActivate();
    runUntil([] { return false; }, 200);

    // Declined: typed into the field, which writes the draft.
    key(panel, QEvent::KeyPress, Qt::Key_K, {}, "k");
    EXPECT_TRUE(runUntil([&] { return box.text() == "k"; }, 2000)) << box.text().toStdString();

    // Ctrl alone, reported as a modifier change, arms after its delay; releasing disarms.
    key(panel, QEvent::KeyPress, Qt::Key_Control, {});
    EXPECT_TRUE(runUntil([&] { return box.isArmed(); }, 2000));
    key(panel, QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_FALSE(box.isArmed());

    // Consumed: Escape closes the box and never reaches the field.
    key(panel, QEvent::KeyPress, Qt::Key_Escape, {}, "\x1b");
    EXPECT_FALSE(box.visible());
    EXPECT_EQ(box.text(), "k");
}
