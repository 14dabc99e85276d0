/*
 * Answers accessibility requests from elements that a test fills in. The requests read, pid,
 * settable and select log a line in `calls` first, so a failed request is recorded too, then turn
 * the handle into a FakeElement. A null handle or a stopped element then yields an empty optional,
 * or no effect for select. systemWide, application and same leave no line in `calls`.
 */
#include "FakeAccessibility.h"

namespace corvane::test {

using platform::ElementRef;
using platform::TextRange;
using Attribute = platform::Accessibility::Attribute;

void FakeElement::setText(const QString& role, const QString& value, TextRange range)
{
    set(Attribute::role, role);
    set(Attribute::value, value);
    set(Attribute::selectedTextRange, range);
    set(Attribute::selectedText, value.mid(range.location, range.length));
    for (const Attribute a : {Attribute::value, Attribute::selectedText, Attribute::selectedTextRange})
        settableAnswers[a] = true;
}

// Keeps the selected text in step with the range: with value "hello", a range of 1+3 stores "ell".
// Without a string value only the range changes, and the old selected text stays.
void FakeElement::accept(TextRange range)
{
    set(Attribute::selectedTextRange, range);
    const auto it = values.find(Attribute::value);
    if (it != values.end() && it->second) {
        if (const auto* text = std::get_if<QString>(&*it->second))
            set(Attribute::selectedText, text->mid(range.location, range.length));
    }
}

namespace {

// The cast gives null for an empty handle and for an element of another class alike, so callers
// need a single check.
FakeElement* fake(const ElementRef& element)
{
    return const_cast<FakeElement*>(dynamic_cast<const FakeElement*>(element.get()));
}

QString name(const ElementRef& element)
{
    const FakeElement* e = fake(element);
    return e ? e->name : QStringLiteral("null");
}

} // namespace

FakeElementRef FakeAccessibility::make(const QString& name, std::optional<qint64> owner)
{
    auto element = std::make_shared<FakeElement>(name);
    element->owner = owner;
    return element;
}

FakeElementRef FakeAccessibility::app(qint64 pid)
{
    // `slot` refers into the hash, so nothing may insert into `applications` before it is filled;
    // a rehash would leave it dangling.
    auto& slot = applications[pid];
    if (!slot)
        slot = make(QStringLiteral("app%1").arg(pid), pid);
    return slot;
}

void FakeAccessibility::focus(const FakeElementRef& element)
{
    system->set(Attribute::focusedElement, ElementRef(element));
    // An element without an owner changes the system's focus only. Applications focused earlier
    // keep their own focused element.
    if (element->owner)
        app(*element->owner)->set(Attribute::focusedElement, ElementRef(element));
}

ElementRef FakeAccessibility::systemWide()
{
    return system;
}

ElementRef FakeAccessibility::application(qint64 pid)
{
    return app(pid);
}

void FakeAccessibility::setTimeout(const ElementRef& element, double seconds)
{
    calls << QStringLiteral("timeout %1 %2").arg(name(element)).arg(seconds);
}

std::optional<FakeAccessibility::Read> FakeAccessibility::read(const ElementRef& element, Attribute attribute)
{
    calls << QStringLiteral("read %1 %2").arg(name(element), nameOf(attribute));
    FakeElement* e = fake(element);
    // Runs before the lookup, so a change the hook makes to the values, `failing` or `stopped`
    // already shapes this read. It runs for a stopped element as well.
    if (e && e->onRead)
        e->onRead(*e, attribute);
    if (!e || e->stopped || e->failing.count(attribute))
        return std::nullopt;
    const auto it = e->values.find(attribute);
    // A read that succeeds without a value, unlike the empty optional above, which means that the
    // read failed.
    if (it == e->values.end())
        return Read{};
    return Read{it->second};
}

std::optional<qint64> FakeAccessibility::pid(const ElementRef& element)
{
    calls << QStringLiteral("pid %1").arg(name(element));
    FakeElement* e = fake(element);
    if (!e || e->stopped)
        return std::nullopt;
    return e->owner;
}

std::optional<bool> FakeAccessibility::settable(const ElementRef& element, Attribute attribute)
{
    calls << QStringLiteral("settable %1 %2").arg(name(element), nameOf(attribute));
    FakeElement* e = fake(element);
    if (!e || e->stopped || e->failing.count(attribute))
        return std::nullopt;
    const auto it = e->settableAnswers.find(attribute);
    return it == e->settableAnswers.end() ? std::optional<bool>(false) : it->second;
}

void FakeAccessibility::select(const ElementRef& element, TextRange range)
{
    calls << QStringLiteral("select %1 %2+%3").arg(name(element)).arg(range.location).arg(range.length);
    FakeElement* e = fake(element);
    if (!e || e->stopped)
        return;
    // The hook replaces accept. It can call accept itself to take the range, or leave the
    // selection as it was.
    if (e->onSelect)
        e->onSelect(*e, range);
    else
        e->accept(range);
}

bool FakeAccessibility::same(const ElementRef& a, const ElementRef& b)
{
    if (a == b)
        return true;
    // Aliases match in either order but do not chain: pairs a-b and b-c do not make a and c the
    // same.
    for (const auto& [x, y] : aliases) {
        if ((x == a.get() && y == b.get()) || (x == b.get() && y == a.get()))
            return true;
    }
    return false;
}

void FakeAccessibility::begin()
{
    calls << QStringLiteral("begin");
}

QString FakeAccessibility::nameOf(Attribute attribute)
{
    switch (attribute) {
    case Attribute::focusedElement:
        return QStringLiteral("focused");
    case Attribute::role:
        return QStringLiteral("role");
    case Attribute::subrole:
        return QStringLiteral("subrole");
    case Attribute::selectedText:
        return QStringLiteral("selectedText");
    case Attribute::selectedTextRange:
        return QStringLiteral("range");
    case Attribute::value:
        return QStringLiteral("value");
    }
    return QStringLiteral("?");
}

} // namespace corvane::test
