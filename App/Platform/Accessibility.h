#pragma once

#include "Platform.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <variant>

namespace corvane::platform {

// One user-interface element of another application. Handles are shared and may cross threads;
// two handles name the same element only when `Accessibility::same` says so.
class Element {
public:
    virtual ~Element() = default;
};
using ElementRef = std::shared_ptr<const Element>;

// A text range in UTF-16 code units, whatever the toolkit counts in.
struct TextRange {
    qint64 location = 0;
    qint64 length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// Other applications read through the desktop's accessibility interface, attribute by attribute,
// so that the order of reads and what an absent answer means stay above this layer. Every call
// is bounded by the element's time-out and blocks its caller at most that long.
class Accessibility : public Installed<Accessibility> {
public:
    // The attributes the in-place action reads. Roles come back as "AXTextField", "AXTextArea",
    // "AXComboBox", "AXStaticText", "AXTerminal", ...; a password field's subrole is
    // "AXSecureTextField". A terminal's value is the text of its screen.
    enum class Attribute { focusedElement, role, subrole, selectedText, selectedTextRange, value };

    // A value of a kind the caller did not ask for (a number, a list, ...).
    struct Other {};
    using Value = std::variant<QString, TextRange, ElementRef, Other>;
    // A read that succeeded; `value` is absent when the element has none.
    struct Read {
        std::optional<Value> value;
    };

    virtual ~Accessibility() = default;

    // The element that stands for the whole desktop, and the one of an application.
    virtual ElementRef systemWide() = 0;
    virtual ElementRef application(qint64 pid) = 0;
    // Bounds each later request to `element` by `seconds`.
    virtual void setTimeout(const ElementRef& element, double seconds) = 0;
    // Absent when the read failed or timed out.
    virtual std::optional<Read> read(const ElementRef& element, Attribute attribute) = 0;
    // The process that owns `element`; absent when it cannot be read.
    virtual std::optional<qint64> pid(const ElementRef& element) = 0;
    // Absent when the query failed.
    virtual std::optional<bool> settable(const ElementRef& element, Attribute attribute) = 0;
    // Sets the selected range (the only attribute ever written); the outcome is read back by the
    // caller, not reported here.
    virtual void select(const ElementRef& element, TextRange range) = 0;
    virtual bool same(const ElementRef& a, const ElementRef& b) = 0;
    // A new request starts: an element that timed out in an earlier one is asked again.
    virtual void begin() {}
};

} // namespace corvane::platform
