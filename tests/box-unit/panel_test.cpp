#include "Box.h"
#include "BoxProbe.h"
#include "FakePlatform.h"
#include "Relay.h"

#include <QCoreApplication>
#include <QImage>
#include <QQuickItem>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <cmath>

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

// The rows cover the box edge to edge in every phase: nothing behind the view shows through.
TEST(PanelLook, EveryPhaseIsCoveredEdgeToEdge)
{
    qputenv("QT_QUICK_BACKEND", "software");
    FakePlatform fake;
    Service service;
    Box box(service);
    box.open();
    Panel& panel = box.panel();
    ASSERT_TRUE(runUntil([&] { return panel.isExposed(); }, 5000));
    // What shows through is drawn in a colour the palette never uses.
    const QColor behind(255, 0, 255);
    panel.setColor(behind);
    using Phase = Box::Phase;
    struct Case {
        const char* name;
        Phase phase;
        QString answer;
        bool armed = false;
    };
    const Case cases[] = {
        {"compose", Phase{}, {}},
        {"armed", Phase{}, {}, true},
        {"waiting", Phase{Phase::answering}, {}},
        {"answering", Phase{Phase::answering}, "Good morning!\nHow are you?"},
        {"failed", Phase::failure("This text is too long.", QStringLiteral("Your text has 36 characters.")), {}},
        {"copied", Phase{Phase::copied}, "Good morning!"},
    };
    box.setText("Guten Morgen! Wie geht es dir heute?");
    for (const Case& c : cases) {
        BoxProbe::setPhase(box, c.phase);
        BoxProbe::setAnswer(box, c.answer);
        box.flags(c.armed ? Qt::ControlModifier : Qt::NoModifier);
        if (c.armed)
            ASSERT_TRUE(runUntil([&] { return box.isArmed(); }, 2000)) << c.name;
        // The window and its view follow the content's height, then draw a frame at that size.
        const QQuickItem* root = panel.rootObject();
        ASSERT_TRUE(runUntil([&] {
            return panel.height() == int(std::ceil(root->implicitHeight())) && root->height() == panel.height();
        }, 2000)) << c.name;
        bool drawn = false;
        const auto connection = QObject::connect(&panel, &QQuickWindow::frameSwapped, [&] { drawn = true; });
        panel.update();
        runUntil([&] { return drawn; }, 2000);
        QObject::disconnect(connection);

        const QImage image = panel.grabWindow().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.height(), panel.height()) << c.name;
        int uncovered = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                uncovered += image.pixel(x, y) == behind.rgb();
        EXPECT_EQ(uncovered, 0) << c.name;
    }
    box.close();
}
