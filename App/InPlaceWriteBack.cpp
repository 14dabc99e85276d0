// The in-place write-back: the answer goes where its text came from, through the terminal helper
// or by selecting the text again and pasting, once the target is found unchanged; otherwise it is
// left on the pasteboard and the notice says why.

#include "InPlace.h"

#include "Await.h"
#include "Box.h"
#include "Indicator.h"
#include "Panel.h"
#include "Paste.h"
#include "Platform/Accessibility.h"
#include "Terminal.h"

#include <QGuiApplication>

#include <chrono>

namespace corvane {

using namespace std::chrono_literals;
using Attribute = platform::Accessibility::Attribute;

namespace {

constexpr auto settle = 120ms;
// The window manager hands the keyboard back on its own time; a loaded desktop can take longer
// than the settle pause, and checking early would report a target that never moved.
constexpr auto handBack = 500ms;
constexpr auto handBackStep = 20ms;
constexpr auto promptPause = 550ms;

// The element's text attribute as it reads now; absent when it cannot be read as text.
std::optional<QString> readText(const InPlace::Element& element, Attribute attribute)
{
    const auto read = platform::Accessibility::current().read(element, attribute);
    if (!read || !read->value)
        return std::nullopt;
    if (const auto* text = std::get_if<QString>(&*read->value))
        return *text;
    return std::nullopt;
}

// The application that had the text is still in front and no panel of ours holds the keyboard.
bool frontIs(qint64 front)
{
    const auto app = platform::Workspace::current().front();
    return app && app->pid == front && !Panel::is(QGuiApplication::focusWindow());
}

// A control character other than the line feed: a tab or a lone carriage return too.
bool hasControl(const QString& text)
{
    for (const char32_t c : text.toStdU32String()) {
        if (c != U'\n' && QChar::category(c) == QChar::Other_Control)
            return true;
    }
    return false;
}

// The box after emptying: one empty row, or only its placeholder (Try "...").
bool emptyBox(const std::optional<QStringList>& rows)
{
    if (!rows || rows->size() != 1)
        return false;
    const QString& row = rows->first();
    return row.isEmpty() || (row.startsWith(QStringLiteral("Try \"")) && row.endsWith(u'"'));
}

} // namespace

void InPlace::replace(const QString& text, Service::Action action, const Place& place, qint64 front,
    qint64 keyboard, bool released)
{
    if (busy())
        return;
    action_ = action;
    if (const auto* terminal = std::get_if<Place::Terminal>(&place.at)) {
        box_.setLastAnswer(text);
        task_ = Job::start(toTerminal(this, terminal->draft, text, released));
        return;
    }
    if (!released) {
        box_.setLastAnswer(text);
        Paste::put(text);
        notify("inplace.copied");
        return;
    }
    task_ = Job::start(writeBack(this, text, place, front, keyboard));
}

Task<void> InPlace::toTerminal(InPlace* self, std::shared_ptr<TerminalBridge::Draft> draft, QString text,
    bool released)
{
    bool applied = false;
    if (released)
        applied = co_await draft->replace(text);
    if (!applied) {
        draft->cancel();
        Paste::put(text);
        self->notify("inplace.copied");
    }
}

// The pauses end early only when the controller goes, and the write-back with it.
Task<void> InPlace::writeBack(InPlace* self, QString text, Place place, qint64 front, qint64 keyboard)
{
    co_await sleep(settle);
    for (auto waited = 0ms; !frontIs(front) && waited < handBack; waited += handBackStep)
        co_await sleep(handBackStep);
    if (const auto* row = std::get_if<Place::Row>(&place.at))
        co_await self->typed(text, row->element, row->rows, front);
    else
        co_await self->paste(text, place, front, keyboard);
}

Task<void> InPlace::paste(QString text, Place place, qint64 front, qint64 keyboard)
{
    box_.setLastAnswer(text);
    const Keyboard now = InPlaceReading::keyboard(front);
    bool holds = false;
    std::function<void()> undo = [] {};
    if (const auto* field = std::get_if<Place::Field>(&place.at)) {
        // Ranges count UTF-16 units, as QString does.
        const Range whole{0, field->value.size()};
        const bool asked = now.element && same(now.element, field->element) &&
            readText(field->element, Attribute::value) == field->value;
        holds = asked && select(whole, field->element);
        if (field->range && asked) {
            // An application that takes the whole value only after the read-back gave up on it
            // would be left with the field selected whole, for the next keystroke to replace.
            undo = [element = field->element, kept = *field->range, whole, taken = holds] {
                if (range(element) == whole || (!taken && settlesOn(whole, element)))
                    select(kept, element);
            };
        }
    } else if (const auto* selection = std::get_if<Place::Selection>(&place.at)) {
        holds = now.element && same(now.element, selection->element) &&
            readText(selection->element, Attribute::selectedText) == selection->selected;
    } else {
        holds = true;
    }
    const Paste::Kept kept = Paste::put(text);
    if (holds && frontIs(front) && now.pid == keyboard) {
        co_await Paste::press(kept, false);
        co_return;
    }
    undo();
    notify("inplace.moved");
}

Task<void> InPlace::typed(QString text, Element element, QStringList rows, qint64 front)
{
    const QString written = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed();
    box_.setLastAnswer(written);
    const Paste::Kept kept = Paste::put(written);
    if (characters(written) > promptLimit || written.startsWith(u'!') || written.startsWith(u'/') ||
        hasControl(written)) {
        notify("inplace.copied");
        co_return;
    }
    co_await sleep(promptPause);
    if (!co_await Paste::letGo()) {
        notify("inplace.copied");
        co_return;
    }
    const Keyboard now = InPlaceReading::keyboard(front);
    if (!frontIs(front) || now.pid != front || !now.element || !same(now.element, element) ||
        input(now.element) != std::optional<QStringList>(rows)) {
        notify("inplace.moved.text");
        co_return;
    }
    co_await Paste::emptyRows(int(rows.size()) * 2 + 1);
    co_await sleep(promptPause);
    if (emptyBox(input(element))) {
        co_await Paste::press(kept, false);
        co_return;
    }
    // The box kept some of the user's text: put the prompt back as it was read, in one line.
    if (!input(element)) {
        notify("inplace.copied");
        co_return;
    }
    const Paste::Kept answer = Paste::put(promptText(rows));
    co_await Paste::press(answer, false);
    notify("inplace.copied");
}

QString InPlace::named(const char* key) const
{
    const QString base = QString::fromLatin1(key);
    return qtTrId((action_ == Service::Action::improve ? base + QStringLiteral(".prompt") : base).toUtf8().constData());
}

void InPlace::notify(const char* key)
{
    indicator().show(named(key), false, action_ == Service::Action::improve);
}

Task<void> InPlace::fromTerminal(Target target)
{
    std::shared_ptr<TerminalBridge::Draft> draft = co_await terminal_.capture(target.front.pid, target.keyboard.element);
    if (!draft) {
        say("terminal.unavailable");
        co_return;
    }
    const QString text = draft->text();
    handOff(text, Place{Place::Terminal{draft}}, true, noLimit, [draft] { draft->cancel(); }, target);
}

} // namespace corvane
