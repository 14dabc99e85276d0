#pragma once

// Scripted accessibility: elements are named objects whose attributes, settable answers, pid and
// reaction to a new selection the test sets; every call is recorded in order as a line of text,
// for example "timeout field 0.3", "read field role", "settable field value", "select field 2+3".

#include "Platform/Accessibility.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <map>
#include <set>
#include <memory>

namespace corvane::test {

class FakeElement final : public platform::Element {
public:
    using Attribute = platform::Accessibility::Attribute;
    using Value = platform::Accessibility::Value;

    explicit FakeElement(QString name) : name(std::move(name)) {}

    QString name;
    // Attributes that read successfully; a key with an empty optional reads as "no value".
    std::map<Attribute, std::optional<Value>> values;
    // Reads and settable queries of these attributes fail.
    std::set<Attribute> failing;
    // Settable answers; an attribute missing here answers "no", an empty optional fails the query.
    std::map<Attribute, std::optional<bool>> settableAnswers;
    std::optional<qint64> owner;
    // Stopped: every request to it fails, as a time-out would.
    bool stopped = false;
    // What the element does with a new selection; by default it takes the range and its selected
    // text follows from the value.
    std::function<void(FakeElement&, platform::TextRange)> onSelect;
    // Called before each read of the element, for an element that changes on its own.
    std::function<void(FakeElement&, Attribute)> onRead;

    void set(Attribute attribute, Value value) { values[attribute] = std::move(value); }
    void setText(const QString& role, const QString& value, platform::TextRange range);
    void accept(platform::TextRange range);
};
using FakeElementRef = std::shared_ptr<FakeElement>;

class FakeAccessibility final : public platform::Accessibility {
public:
    QStringList calls;
    FakeElementRef system = std::make_shared<FakeElement>(QStringLiteral("system"));
    // Application elements by pid; created on first use, named "app<pid>".
    QHash<qint64, FakeElementRef> applications;
    // Pairs of distinct handles that denote one element.
    QList<QPair<const platform::Element*, const platform::Element*>> aliases;

    FakeElementRef make(const QString& name, std::optional<qint64> owner = std::nullopt);
    FakeElementRef app(qint64 pid);
    // Makes `element` the focused element of the system and of its owner's application.
    void focus(const FakeElementRef& element);

    platform::ElementRef systemWide() override;
    platform::ElementRef application(qint64 pid) override;
    void setTimeout(const platform::ElementRef& element, double seconds) override;
    std::optional<Read> read(const platform::ElementRef& element, Attribute attribute) override;
    std::optional<qint64> pid(const platform::ElementRef& element) override;
    std::optional<bool> settable(const platform::ElementRef& element, Attribute attribute) override;
    void select(const platform::ElementRef& element, platform::TextRange range) override;
    bool same(const platform::ElementRef& a, const platform::ElementRef& b) override;
    void begin() override;

    static QString nameOf(Attribute attribute);
};

} // namespace corvane::test
