#include "AtspiReads.h"

#include "AtspiRoles.h"

namespace corvane::platform::atspi {

namespace {

// Whether each application's toolkit counts in UTF-16 units, by bus name.
std::map<std::string, bool> unitCounting;

// A text interface handle; null when the element has none or could not be asked.
struct TextHandle {
    AtspiText* text = nullptr;
    ~TextHandle()
    {
        if (text)
            g_object_unref(text);
    }
    explicit operator bool() const { return text != nullptr; }
};

void textOf(LinuxElement& e, TextHandle& handle)
{
    attempt(e, [&](GError**) { return (handle.text = atspi_accessible_get_text_iface(e.accessible)) != nullptr; });
}

std::optional<QString> wholeText(LinuxElement& e, AtspiText* text)
{
    auto& memo = e.fresh();
    if (!memo.text) {
        attempt(e, [&](GError** error) {
            gchar* found = atspi_text_get_text(text, 0, -1, error);
            if (!found)
                return false;
            memo.text = QString::fromUtf8(found);
            g_free(found);
            return true;
        });
    }
    return memo.text;
}

// The first selection in the toolkit's units; known-but-absent when nothing is selected.
bool selectionOf(LinuxElement& e, AtspiText* text)
{
    auto& memo = e.fresh();
    if (memo.selectionKnown)
        return true;
    gint count = 0;
    if (!attempt(e, [&](GError** error) { return (count = atspi_text_get_n_selections(text, error)) >= 0; }))
        return false;
    if (count > 0) {
        std::optional<std::pair<int, int>> range;
        if (!attempt(e, [&](GError** error) {
                AtspiRange* found = atspi_text_get_selection(text, 0, error);
                if (!found)
                    return false;
                range = std::minmax(found->start_offset, found->end_offset);
                g_free(found);
                return true;
            }))
            return false;
        memo.selection = range;
    }
    memo.selectionKnown = true;
    return true;
}

// Whether the element's toolkit counts text offsets in UTF-16 units (Qt) rather than code points
// (GTK and the rest).
bool countsUnits(LinuxElement& e)
{
    if (const auto known = unitCounting.find(e.bus); known != unitCounting.end())
        return known->second;
    AtspiApplication* app = ATSPI_OBJECT(e.accessible)->app;
    QString toolkit;
    if (app && app->toolkit_name) {
        toolkit = QString::fromUtf8(app->toolkit_name);
    } else {
        AtspiAccessible* root = nullptr;
        if (!attempt(e, [&](GError** error) { return (root = atspi_accessible_get_application(e.accessible, error)) != nullptr; }))
            return false;
        attempt(e, [&](GError** error) {
            gchar* name = atspi_accessible_get_toolkit_name(root, error);
            toolkit = QString::fromUtf8(name);
            g_free(name);
            return name != nullptr;
        });
        g_object_unref(root);
        if (toolkit.isEmpty())
            return false;
    }
    const bool units = toolkit.startsWith(QLatin1String("qt"), Qt::CaseInsensitive);
    unitCounting[e.bus] = units;
    return units;
}

// Code point offset to UTF-16 offset within `text`; beyond its end the offset carries on.
qint64 toUnits(const QString& text, qint64 points)
{
    qint64 units = 0;
    while (points > 0 && units < text.size()) {
        units += QChar::isHighSurrogate(text[units].unicode()) && units + 1 < text.size() ? 2 : 1;
        --points;
    }
    return units + points;
}

qint64 toPoints(const QString& text, qint64 units)
{
    qint64 points = 0;
    qint64 at = 0;
    while (at < units && at < text.size()) {
        at += QChar::isHighSurrogate(text[at].unicode()) && at + 1 < text.size() ? 2 : 1;
        ++points;
    }
    return points + std::max<qint64>(0, units - at);
}

std::optional<Accessibility::Read> readSelectedText(LinuxElement& e)
{
    TextHandle text;
    textOf(e, text);
    if (!text || !selectionOf(e, text.text))
        return std::nullopt;
    const auto& memo = e.fresh();
    if (!memo.selection)
        return Accessibility::Read {QString()};
    const auto [start, end] = *memo.selection;
    std::optional<QString> selected;
    attempt(e, [&](GError** error) {
        gchar* found = atspi_text_get_text(text.text, start, end, error);
        if (!found)
            return false;
        selected = QString::fromUtf8(found);
        g_free(found);
        return true;
    });
    if (!selected)
        return std::nullopt;
    return Accessibility::Read {*selected};
}

std::optional<Accessibility::Read> readRange(LinuxElement& e)
{
    TextHandle text;
    textOf(e, text);
    if (!text || !selectionOf(e, text.text))
        return std::nullopt;
    auto selection = e.fresh().selection;
    if (!selection) {
        // A bare insertion point.
        gint caret = -1;
        if (!attempt(e, [&](GError** error) { return (caret = atspi_text_get_caret_offset(text.text, error)) >= 0; }))
            return std::nullopt;
        selection = std::pair(caret, caret);
    }
    qint64 location = selection->first;
    qint64 length = selection->second - selection->first;
    if (!countsUnits(e)) {
        const auto whole = wholeText(e, text.text);
        if (!whole)
            return std::nullopt;
        location = toUnits(*whole, selection->first);
        length = toUnits(*whole, selection->second) - location;
    }
    return Accessibility::Read {TextRange {location, length}};
}

std::optional<Accessibility::Read> readValue(LinuxElement& e)
{
    TextHandle text;
    textOf(e, text);
    if (!text)
        return Accessibility::Read {};
    const auto whole = wholeText(e, text.text);
    if (!whole)
        return std::nullopt;
    return Accessibility::Read {*whole};
}

} // namespace

std::optional<bool> settableOf(LinuxElement& e, Attribute attribute)
{
    switch (attribute) {
    case Attribute::value:
    case Attribute::selectedText: {
        const auto s = states(e);
        if (!s)
            return std::nullopt;
        AtspiEditableText* editable = nullptr;
        attempt(e, [&](GError**) { return (editable = atspi_accessible_get_editable_text_iface(e.accessible)) != nullptr; });
        if (worker().stalled(e.bus))
            return std::nullopt;
        if (editable)
            g_object_unref(editable);
        return editable && (*s & bit(ATSPI_STATE_EDITABLE)) && !(*s & bit(ATSPI_STATE_READ_ONLY));
    }
    case Attribute::selectedTextRange: {
        // Whether the range took is learnt by reading it back.
        TextHandle text;
        textOf(e, text);
        if (worker().stalled(e.bus))
            return std::nullopt;
        return bool(text);
    }
    default:
        return false;
    }
}

void selectIn(LinuxElement& e, TextRange range)
{
    if (isPassword(e))
        return;
    TextHandle text;
    textOf(e, text);
    if (!text)
        return;
    qint64 start = range.location;
    qint64 end = range.location + range.length;
    if (!countsUnits(e)) {
        const auto whole = wholeText(e, text.text);
        if (!whole)
            return;
        start = toPoints(*whole, start);
        end = toPoints(*whole, end);
    }
    gint count = 0;
    if (!attempt(e, [&](GError** error) { return (count = atspi_text_get_n_selections(text.text, error)) >= 0; }))
        return;
    if (start == end) {
        for (gint i = count - 1; i >= 0; --i)
            attempt(e, [&](GError** error) { return atspi_text_remove_selection(text.text, i, error); });
        attempt(e, [&](GError** error) { return atspi_text_set_caret_offset(text.text, gint(start), error); });
    } else if (count > 0) {
        attempt(e, [&](GError** error) { return atspi_text_set_selection(text.text, 0, gint(start), gint(end), error); });
    } else {
        attempt(e, [&](GError** error) { return atspi_text_add_selection(text.text, gint(start), gint(end), error); });
    }
}

std::optional<Accessibility::Read> readOn(LinuxElement& m, Attribute attribute)
{
    using Read = Accessibility::Read;
    switch (attribute) {
    case Attribute::focusedElement:
        return std::nullopt;
    case Attribute::role:
        if (const auto name = roleName(m))
            return Read {*name};
        return std::nullopt;
    case Attribute::subrole:
        if (!role(m))
            return std::nullopt;
        if (isPassword(m))
            return Read {QStringLiteral("AXSecureTextField")};
        return Read {};
    case Attribute::selectedText:
    case Attribute::selectedTextRange:
    case Attribute::value:
        // A password field's text is never asked for.
        if (!role(m) || isPassword(m))
            return std::nullopt;
        if (attribute == Attribute::selectedText)
            return readSelectedText(m);
        if (attribute == Attribute::selectedTextRange)
            return readRange(m);
        return readValue(m);
    }
    return std::nullopt;
}

// After a role read, the rest of a snapshot in one go on the worker.
void readAhead(LinuxElement& m)
{
    LinuxElement::Answers ahead;
    ahead.stamp = m.epoch;
    ahead.globalStamp = worker().epoch;
    ahead.at = Clock::now();
    for (const Attribute attribute : {Attribute::subrole, Attribute::selectedText, Attribute::selectedTextRange, Attribute::value})
        ahead.reads[attribute] = readOn(m, attribute);
    if (!isPassword(m)) {
        for (const Attribute attribute : {Attribute::value, Attribute::selectedText, Attribute::selectedTextRange})
            ahead.settables[attribute] = worker().stalled(m.bus) ? std::nullopt : settableOf(m, attribute);
    }
    std::lock_guard lock(m.answersMutex);
    m.answers = std::move(ahead);
}

} // namespace corvane::platform::atspi
