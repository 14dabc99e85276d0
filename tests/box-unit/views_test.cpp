/*
 * Loads two QML controls and checks that they show what is stored elsewhere: the target picker
 * follows the defaults, and the shortcut recorder shows the same text as the menu.
 */
#include "FakePlatform.h"
#include "Look.h"
#include "Menu.h"
#include "Settings.h"
#include "Shortcuts.h"
#include "Views.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Null when creation fails; the component's error text is then in errors for the caller's
// assertion.
std::unique_ptr<QObject> load(QQmlEngine& engine, const char* file, QString* errors)
{
    QQmlComponent component(&engine, QUrl(QString("qrc:/qml/") + file));
    std::unique_ptr<QObject> object(component.create());
    *errors = component.errorString();
    return object;
}

} // namespace

TEST(Controls, PickerAndRecorderWorkOverTheirModels)
{
    qputenv("QT_QUICK_BACKEND", "software");
    FakePlatform fake;
    HotKey::createNames();
    (void)Views::current();
    // Declared before picker and recorder, so it is destroyed after the objects it created.
    QQmlEngine engine;
    QString errors;

    auto picker = load(engine, "TargetPicker.qml", &errors);
    ASSERT_TRUE(picker) << errors.toStdString();
    picker->setProperty("asks", true);
    auto* combo = picker->findChild<QQuickItem*>("targetPicker");
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->property("currentIndex").toInt(), 0) << "the placeholder row is chosen while nothing is stored";
    fake.defaults.set("target", "de");
    // The other pickers follow a choice made elsewhere: "de" is the third language.
    EXPECT_EQ(combo->property("currentText").toString(), Languages::name("de"));

    auto recorder = load(engine, "ShortcutRecorder.qml", &errors);
    ASSERT_TRUE(recorder) << errors.toStdString();
    // The recorder is told its shortcut only after loading, so its text has to follow the name
    // property.
    recorder->setProperty("name", HotKey::openBox);
    auto* field = recorder->findChild<QQuickItem*>("recorder");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("text").toString(), MenuItems::decoration(HotKey::openBox));
}
