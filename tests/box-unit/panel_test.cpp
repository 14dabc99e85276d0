#include "Box.h"
#include "BoxProbe.h"
#include "English.h"
#include "FakePlatform.h"
#include "Look.h"
#include "Relay.h"
#include "RelayStandIn.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QQuickItem>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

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

    // Consumed: Return sends the draft and never reaches the field, where it would break the line.
    key(panel, QEvent::KeyPress, Qt::Key_Return, {}, "\r");
    EXPECT_NE(box.phase().kind, Box::Phase::compose);
    EXPECT_EQ(box.text(), "k");
}

// The draft field as the panel hosts it, with the box open and holding the keyboard.
class DraftField : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("QT_QUICK_BACKEND", "software");
        box.open();
        ASSERT_TRUE(runUntil([&] { return box.panel().isVisible(); }, 5000));
        box.panel().requestActivate();
        field = box.panel().rootObject()->findChild<QQuickItem*>("draft");
        ASSERT_TRUE(field);
        ASSERT_TRUE(runUntil([&] { return field->hasActiveFocus(); }, 2000));
    }
    void TearDown() override { box.close(); }
    // A draft of fifteen short lines, the caret at its end.
    void fifteenLines()
    {
        QStringList lines;
        for (int i = 1; i <= 15; ++i)
            lines << QString::number(i);
        box.setText(lines.join(u'\n'));
        field->setProperty("cursorPosition", box.text().size());
        runUntil([] { return false; }, 100);
    }
    FakePlatform fake;
    Service service;
    Box box{service};
    QQuickItem* field = nullptr;
};

// Alt+Return breaks the line where the caret is; Shift+Return and Ctrl+Alt+Return do nothing.
TEST_F(DraftField, AltReturnBreaksTheLineAtTheCaret)
{
    Panel& panel = box.panel();
    box.setText("onetwo");
    field->setProperty("cursorPosition", 3);
    key(panel, QEvent::KeyPress, Qt::Key_Return, Qt::AltModifier, "\r");
    EXPECT_EQ(box.text(), "one\ntwo");
    key(panel, QEvent::KeyPress, Qt::Key_Enter, Qt::AltModifier | Qt::KeypadModifier, "\r");
    EXPECT_EQ(box.text(), "one\n\ntwo");
    key(panel, QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier, "\r");
    key(panel, QEvent::KeyPress, Qt::Key_Return, Qt::AltModifier | Qt::ControlModifier, "\r");
    EXPECT_EQ(box.text(), "one\n\ntwo");
    EXPECT_EQ(box.phase().kind, Box::Phase::compose);
}

// While an answer is shown the draft is fixed, also against an input method's committed text.
TEST_F(DraftField, CommittedInputMethodTextLeavesTheDraftWhileAnswering)
{
    box.setText("Hallo");
    field->setProperty("cursorPosition", 5);
    BoxProbe::setPhase(box, Box::Phase{Box::Phase::answering});
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("世界"));
    QCoreApplication::sendEvent(field, &commit);
    EXPECT_EQ(box.text(), "Hallo");

    BoxProbe::setPhase(box, Box::Phase{});
    QInputMethodEvent again;
    again.setCommitString(QStringLiteral("!"));
    QCoreApplication::sendEvent(field, &again);
    EXPECT_EQ(box.text(), "Hallo!") << "composing takes committed text";
}

// A draft past eight lines scrolls inside the field: its last line and the caret stay in view,
// the field no taller than eight lines of its own font.
TEST_F(DraftField, LongDraftScrollsToTheCaret)
{
    auto* scroller = box.panel().rootObject()->findChild<QQuickItem*>("draftScroller");
    ASSERT_TRUE(scroller);
    const qreal line = QFontMetricsF(field->property("font").value<QFont>()).lineSpacing();
    box.setText("1");
    ASSERT_TRUE(runUntil([&] { return scroller->height() > 0; }, 2000));
    const qreal one = scroller->height();
    EXPECT_NEAR(one, line, 2.0);

    fifteenLines();
    EXPECT_NEAR(scroller->height(), 8 * line, 2.0) << "eight lines high";
    const QRectF caret = field->property("cursorRectangle").toRectF();
    const qreal top = scroller->property("contentY").toReal();
    EXPECT_GT(top, 0) << "scrolled";
    EXPECT_GE(caret.top(), top);
    EXPECT_LE(caret.bottom(), top + scroller->height() + 0.5) << "the caret (on the last line) is in view";
    // The panel follows the field, not the whole draft.
    EXPECT_LT(box.panel().height(), 8 * line + 200);

    // Back at the start, the first line is in view again.
    field->setProperty("cursorPosition", 0);
    EXPECT_EQ(scroller->property("contentY").toReal(), 0);
}

// Past eight lines the draft has a scroll bar; pressing beside its handle and dragging scroll.
TEST_F(DraftField, ScrollBarOfALongDraft)
{
    auto* scroller = box.panel().rootObject()->findChild<QQuickItem*>("draftScroller");
    auto* bar = box.panel().rootObject()->findChild<QQuickItem*>("draftBar");
    ASSERT_TRUE(scroller && bar);
    box.setText("short");
    runUntil([] { return false; }, 50);
    EXPECT_FALSE(bar->isVisible());

    fifteenLines();
    ASSERT_TRUE(bar->isVisible());
    const qreal bottom = scroller->property("contentY").toReal();
    ASSERT_GT(bottom, 0);

    auto mouse = [&](QEvent::Type type, qreal y, Qt::MouseButtons held) {
        const QPointF at = bar->mapToScene(QPointF(bar->width() / 2, y));
        QMouseEvent event(type, at, box.panel().mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            held, {});
        QCoreApplication::sendEvent(&box.panel(), &event);
    };
    mouse(QEvent::MouseButtonPress, 3, Qt::LeftButton);
    EXPECT_EQ(scroller->property("contentY").toReal(), 0) << "pressed above the handle";
    mouse(QEvent::MouseMove, bar->height() / 2, Qt::LeftButton);
    const qreal middle = scroller->property("contentY").toReal();
    EXPECT_GT(middle, 0);
    EXPECT_LT(middle, bottom);
    mouse(QEvent::MouseMove, bar->height() - 1, Qt::LeftButton);
    EXPECT_NEAR(scroller->property("contentY").toReal(), bottom, 0.5) << "dragged to the end";
    mouse(QEvent::MouseButtonRelease, bar->height() - 1, Qt::NoButton);
}

// The footer names the keys of this platform, also in the update offer's hint.
TEST(PanelLook, KeyHintsNameThisPlatformsKeys)
{
    qputenv("QT_QUICK_BACKEND", "software");
    ASSERT_TRUE(loadEnglish());
    FakePlatform fake;
    Service service;
    Box box(service);
    box.open();
    BoxProbe::setPhase(box, Box::Phase::failure("x", std::nullopt, Box::Offer::update));
    runUntil([] { return false; }, 100);
    QStringList shown;
    for (const QQuickItem* item : box.panel().rootObject()->findChildren<QQuickItem*>())
        if (item->isVisible() && item->property("text").isValid() && !item->property("text").toString().isEmpty())
            shown << item->property("text").toString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Ctrl+↵"))) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Ctrl+U"))) << shown.join(" | ").toStdString();
    EXPECT_FALSE(shown.join(u' ').contains(u'⌘')) << shown.join(" | ").toStdString();
    box.close();
}

// The answer is drawn in the card's ink whichever action asked for it; the improve action turns
// only the bars, rules, outline and labels.
TEST(PanelLook, AnswerInTheCardsInkForBothActions)
{
    qputenv("QT_QUICK_BACKEND", "software");
    // A relay that never answers keeps the send answering, with its action.
    RelayStandIn relay;
    relay.answer("/v1/write", RelayStandIn::Answer{.stallHead = true});
    FakePlatform fake;
    fake.bundle.infoValues.insert("RelayURL", relay.url());
    Service service;
    Box box(service);
    box.setText("Hallo");
    box.open();
    QQuickItem* answer = box.panel().rootObject()->findChild<QQuickItem*>("answer");
    ASSERT_TRUE(answer);
    for (const Service::Action action : {Service::Action::translate, Service::Action::improve}) {
        BoxProbe::setPhase(box, Box::Phase{});
        box.send(action);
        ASSERT_EQ(box.phase().kind, Box::Phase::answering);
        BoxProbe::setAnswer(box, "Hello");
        ASSERT_EQ(box.isPrompt(), action == Service::Action::improve);
        EXPECT_EQ(answer->property("color").value<QColor>(), Look::shared().ink());
    }
    box.close();
}

// The rows cover the box edge to edge in every phase, but for its rounded corners.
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
        if (c.armed) {
            ASSERT_TRUE(runUntil([&] { return box.isArmed(); }, 2000)) << c.name;
        }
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
        // Outside the rounded corners' 7-point squares every pixel is drawn by the card; the
        // corners themselves are cut round, so their outermost pixel shows what is behind.
        const int w = image.width(), h = image.height();
        auto inCorner = [&](int x, int y) { return (x < 7 || x >= w - 7) && (y < 7 || y >= h - 7); };
        int uncovered = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                uncovered += !inCorner(x, y) && image.pixel(x, y) == behind.rgb();
        EXPECT_EQ(uncovered, 0) << c.name;
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(image.pixel(corner), behind.rgb()) << c.name << ": the corner at " << corner.x() << "," << corner.y() << " is square";
    }
    box.close();
}
