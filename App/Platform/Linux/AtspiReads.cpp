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
        }, true);
    }
    return memo.text;
}

// How far into a text a selection may start for the text before it to be read with it.
constexpr gint leadReach = 65536;

// The text up to `points` code points (all of it when it is shorter), for converting offsets
// without reading a very large text whole. Far into a very large text it is bulky too.
std::optional<QString> leadingText(LinuxElement& e, AtspiText* text, qint64 points)
{
    auto& memo = e.fresh();
    if (memo.text)
        return memo.text;
    if (memo.lead && memo.leadPoints >= points)
        return memo.lead;
    attempt(e, [&](GError** error) {
        gchar* lead = atspi_text_get_text(text, 0, gint(std::min<qint64>(points, G_MAXINT)), error);
        if (!lead)
            return false;
        memo.lead = QString::fromUtf8(lead);
        memo.leadPoints = points;
        g_free(lead);
        return true;
    }, true);
    return memo.lead;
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

bool isBlock(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_FORM:
        return true;
    default:
        return false;
    }
}

// The text of `accessible` between two offsets. A browser's container shows each object it holds
// (a paragraph, a link) as one U+FFFC: each is replaced by that object's part in the selection (its
// own selection, or all of it when it lies inside), and paragraphs are set apart by line breaks.
// A U+FFFC that cannot be followed stays, and the layer above takes no such text.
std::optional<QString> followed(const LinuxElement& e, AtspiAccessible* accessible, AtspiText* text, gint start,
    gint end, int depth)
{
    gchar* raw = nullptr;
    if (!attempt(e, [&](GError** error) { return (raw = atspi_text_get_text(text, start, end, error)) != nullptr; }))
        return std::nullopt;
    const QString plain = QString::fromUtf8(raw);
    if (!plain.contains(QChar(objectReplacement)) || depth >= 8) {
        g_free(raw);
        return plain;
    }
    QString out;
    bool afterBlock = false;
    gint offset = start;
    for (const gchar* at = raw; *at; at = g_utf8_next_char(at), ++offset) {
        const gunichar c = g_utf8_get_char(at);
        if (c != objectReplacement) {
            if (afterBlock && c != '\n' && !out.isEmpty() && !out.endsWith(u'\n'))
                out += u'\n';
            afterBlock = false;
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
            continue;
        }
        AtspiAccessible* object = objectAt(e, accessible, offset);
        AtspiText* inner = nullptr;
        if (object)
            attempt(e, [&](GError**) { return (inner = atspi_accessible_get_text_iface(object)) != nullptr; });
        std::optional<QString> part;
        if (inner) {
            gint selections = 0;
            attempt(e, [&](GError** error) { return (selections = atspi_text_get_n_selections(inner, error)) >= 0; });
            AtspiRange* range = nullptr;
            if (selections > 0
                && attempt(e, [&](GError** error) { return (range = atspi_text_get_selection(inner, 0, error)) != nullptr; })) {
                part = followed(e, object, inner, std::min(range->start_offset, range->end_offset),
                    std::max(range->start_offset, range->end_offset), depth + 1);
                g_free(range);
            } else if (offset > start && offset + 1 < end) {
                // Inside the selection, not at one of its ends: all of it is selected. At an end,
                // which part is selected is not known, and the placeholder stays.
                part = followed(e, object, inner, 0, -1, depth + 1);
            }
        }
        const bool block = object && isBlock(roleOf(e, object).value_or(ATSPI_ROLE_INVALID));
        if (part) {
            if (block && !out.isEmpty() && !out.endsWith(u'\n'))
                out += u'\n';
            out += *part;
        } else {
            out += QChar(objectReplacement);
        }
        afterBlock = block;
        if (inner)
            g_object_unref(inner);
        if (object)
            g_object_unref(object);
    }
    g_free(raw);
    return out;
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
    // Where the offsets need converting, the text up to the selection's end is read anyway: near
    // the start of the text it also gives the selected text, in one call.
    if (start <= leadReach && !countsUnits(e)) {
        if (const auto lead = leadingText(e, text.text, end)) {
            const qint64 from = toUnits(*lead, start);
            const QString part = lead->mid(from, toUnits(*lead, end) - from);
            if (!part.contains(QChar(objectReplacement)))
                return Accessibility::Read {part};
        }
    }
    const auto selected = followed(e, e.accessible, text.text, start, end, 0);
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
        const auto lead = leadingText(e, text.text, selection->second);
        if (!lead)
            return std::nullopt;
        location = toUnits(*lead, selection->first);
        length = toUnits(*lead, selection->second) - location;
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
        return writable(*s);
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

bool writable(quint64 states)
{
    return (states & bit(ATSPI_STATE_EDITABLE)) && !(states & bit(ATSPI_STATE_READ_ONLY));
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
        // A code point is at least one UTF-16 unit: that many code points cover the range.
        const auto lead = leadingText(e, text.text, end);
        if (!lead)
            return;
        start = toPoints(*lead, start);
        end = toPoints(*lead, end);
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

// After a role read (which began it), the rest of a snapshot in one go on the worker.
void readAhead(LinuxElement& m)
{
    // Each answer counts as it arrives. What may need a very large text comes last: the range
    // (its offsets convert through the text before it) and the whole text.
    for (const Attribute attribute : {Attribute::subrole, Attribute::selectedText})
        m.publish(attribute, readOn(m, attribute));
    if (!isPassword(m)) {
        for (const Attribute attribute : {Attribute::value, Attribute::selectedText, Attribute::selectedTextRange})
            m.publishSettable(attribute, worker().stalled(m.bus) ? std::nullopt : settableOf(m, attribute));
    }
    m.publish(Attribute::selectedTextRange, readOn(m, Attribute::selectedTextRange));
    m.publish(Attribute::value, readOn(m, Attribute::value));
    m.endAhead();
}

} // namespace corvane::platform::atspi
