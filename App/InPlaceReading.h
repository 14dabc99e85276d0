#pragma once

// How the in-place action reads other applications: the focus query, the snapshot of one element,
// the selection and range reads, selecting a range, and the prompt box of a terminal's screen.
// Static and synchronous, main thread only; every element gets the 0.3 s time-out before it is
// asked anything. `InPlace` inherits these, so they read as `InPlace::look(...)`.

#include "Platform/Accessibility.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

class InPlaceReading {
public:
    using Element = platform::ElementRef;
    using Range = platform::TextRange;

    static constexpr double timeout = 0.3;
    // How long a new selection is read back before it counts as refused, and how often.
    static constexpr int selectSettle = 200;
    static constexpr int selectPoll = 15;

    // Who holds keyboard focus: the owning process and the focused element (absent when none was
    // found).
    struct Keyboard {
        qint64 pid = 0;
        Element element;
    };

    // The snapshot of one element. A password field holds only element, role and subrole.
    struct Seen {
        Element element;
        std::optional<QString> role;
        std::optional<QString> subrole;
        std::optional<QString> selected;
        std::optional<Range> range;
        std::optional<QString> value;
        bool canSetValue = false;
        bool canSetSelected = false;
        bool canSetRange = false;
    };

    static Keyboard keyboard(qint64 front);
    // Absent when the role cannot be read as text.
    static std::optional<Seen> look(const Element& element);
    // The selected text when present and not empty.
    static std::optional<QString> selection(const Element& element);
    static std::optional<Range> range(const Element& element);
    // True only when the element reads back exactly `range` afterwards.
    static bool select(Range range, const Element& element);
    // Whether the element's selection reads as `range` now or within the read-back's bound.
    static bool settlesOn(Range range, const Element& element);
    static bool same(const Element& a, const Element& b);

    // The input rows of the prompt box at the bottom of a terminal's screen text; absent unless
    // the text ends with a well-formed box.
    static std::optional<QStringList> prompt(const QString& screen);
    // prompt() of the element's screen text (its value).
    static std::optional<QStringList> input(const Element& element);
    // The rows trimmed of spaces and tabs, empty ones dropped, joined with one space.
    static QString promptText(const QStringList& rows);
    // False for a text the terminal route refuses: empty, a command, a pasted-text placeholder,
    // the assistant's own suggestion.
    static bool acceptsPrompt(const QString& text);
};

} // namespace corvane
