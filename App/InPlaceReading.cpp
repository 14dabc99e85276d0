#include "InPlaceReading.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>

namespace corvane {

using platform::Accessibility;
using Attribute = platform::Accessibility::Attribute;

namespace {

Accessibility& ax()
{
    return Accessibility::current();
}

// A read that succeeded and holds text; anything else (failure, absent, another type) is absent.
// A text that holds an object's placeholder (U+FFFC: a paragraph, link or picture that the
// application did not spell out) is not the user's text either: sent on, it would come back
// without them.
std::optional<QString> text(const InPlaceReading::Element& element, Attribute attribute)
{
    const auto read = ax().read(element, attribute);
    if (!read || !read->value)
        return std::nullopt;
    if (const auto* string = std::get_if<QString>(&*read->value); string && !string->contains(QChar(0xFFFC)))
        return *string;
    return std::nullopt;
}

InPlaceReading::Element focused(const InPlaceReading::Element& element)
{
    const auto read = ax().read(element, Attribute::focusedElement);
    if (!read || !read->value)
        return nullptr;
    if (const auto* found = std::get_if<platform::ElementRef>(&*read->value))
        return *found;
    return nullptr;
}

bool settable(const InPlaceReading::Element& element, Attribute attribute)
{
    return ax().settable(element, attribute).value_or(false);
}

} // namespace

InPlaceReading::Keyboard InPlaceReading::keyboard(qint64 front)
{
    // Every request starts with the focus query, so an element that stopped answering in an
    // earlier request gets asked again.
    ax().begin();
    const Element system = ax().systemWide();
    ax().setTimeout(system, timeout);
    if (Element element = focused(system)) {
        if (const auto pid = ax().pid(element))
            return {*pid, std::move(element)};
    }
    const Element application = ax().application(front);
    ax().setTimeout(application, timeout);
    return {front, focused(application)};
}

std::optional<InPlaceReading::Seen> InPlaceReading::look(const Element& element)
{
    ax().setTimeout(element, timeout);
    Seen seen;
    seen.element = element;
    seen.role = text(element, Attribute::role);
    if (!seen.role)
        return std::nullopt;
    seen.subrole = text(element, Attribute::subrole);
    // Nothing more is asked of a password field.
    if (seen.subrole == QStringLiteral("AXSecureTextField"))
        return seen;
    seen.selected = text(element, Attribute::selectedText);
    seen.range = range(element);
    seen.value = text(element, Attribute::value);
    seen.canSetValue = settable(element, Attribute::value);
    seen.canSetSelected = settable(element, Attribute::selectedText);
    seen.canSetRange = settable(element, Attribute::selectedTextRange);
    return seen;
}

std::optional<QString> InPlaceReading::selection(const Element& element)
{
    ax().setTimeout(element, timeout);
    auto selected = text(element, Attribute::selectedText);
    if (!selected || selected->isEmpty())
        return std::nullopt;
    return selected;
}

std::optional<InPlaceReading::Range> InPlaceReading::range(const Element& element)
{
    const auto read = ax().read(element, Attribute::selectedTextRange);
    if (!read || !read->value)
        return std::nullopt;
    if (const auto* found = std::get_if<Range>(&*read->value))
        return *found;
    return std::nullopt;
}

bool InPlaceReading::select(Range wanted, const Element& element)
{
    ax().select(element, wanted);
    // The read-back is the test: an element may ignore, clamp or shift the range it was given.
    return settlesOn(wanted, element);
}

bool InPlaceReading::settlesOn(Range wanted, const Element& element)
{
    // Some take a new selection a moment later (a browser, some 20 ms): it is read again for a
    // short while.
    const QDeadlineTimer settled(selectSettle);
    for (;;) {
        const auto now = range(element);
        if (now && *now == wanted)
            return true;
        if (!now || settled.hasExpired())
            return false;
        QThread::msleep(selectPoll);
        // A new time-out starts a new read: nothing read before is reused.
        ax().setTimeout(element, timeout);
    }
}

bool InPlaceReading::same(const Element& a, const Element& b)
{
    if (!a || !b)
        return a == b;
    return a == b || ax().same(a, b);
}

namespace {

constexpr QChar rule(0x2500);
constexpr QChar chevron(0x276F);
constexpr QChar noBreakSpace(0x00A0);

bool isRule(const QString& line)
{
    if (line.isEmpty())
        return false;
    for (const QChar c : line) {
        if (c != rule)
            return false;
    }
    return true;
}

bool isBlank(const QString& line)
{
    for (const QChar c : line) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

// The first character that is not an ordinary space; a null character when there is none.
QChar firstAfterSpaces(const QString& line)
{
    for (const QChar c : line) {
        if (c != u' ')
            return c;
    }
    return {};
}

} // namespace

std::optional<QStringList> InPlaceReading::prompt(const QString& screen)
{
    constexpr qsizetype mostBelow = 12;
    constexpr qsizetype mostApart = 40;

    const QStringList lines = screen.split(u'\n');
    const qsizetype n = lines.size();

    qsizetype b = n - 1;
    while (b >= 0 && !isRule(lines[b]))
        --b;
    if (b < 0 || n - 1 - b > mostBelow)
        return std::nullopt;

    bool something = false;
    for (qsizetype i = b + 1; i < n; ++i) {
        if (!isBlank(lines[i]))
            something = true;
        // A second prompt below means the box is not the live one.
        if (firstAfterSpaces(lines[i]) == chevron)
            return std::nullopt;
    }
    if (!something || b == 0)
        return std::nullopt;

    qsizetype k = b - 1;
    while (k >= 0 && !isRule(lines[k]))
        --k;
    if (k < 0)
        return std::nullopt;
    // Both are rules of one repeated BMP character, so UTF-16 length counts scalars here.
    if (lines[k].size() != lines[b].size())
        return std::nullopt;
    if (b - k < 2 || b - k > mostApart)
        return std::nullopt;

    const QString& first = lines[k + 1];
    if (first.size() < 2 || first[0] != chevron || first[1] != noBreakSpace)
        return std::nullopt;
    for (qsizetype i = k + 2; i < b; ++i) {
        if (!lines[i].startsWith(QStringLiteral("  ")))
            return std::nullopt;
    }

    // An indented prompt or command right above the box: the box belongs to something else.
    for (qsizetype i = k - 1; i >= 0 && !isBlank(lines[i]); --i) {
        const QString& line = lines[i];
        const QChar lead = firstAfterSpaces(line);
        if (line.startsWith(u' ') && (lead == chevron || lead == u'/'))
            return std::nullopt;
    }

    // Both prefixes (chevron and no-break space, or two spaces) are single UTF-16 units.
    QStringList rows;
    for (qsizetype i = k + 1; i < b; ++i)
        rows << lines[i].mid(2);
    return rows;
}

std::optional<QStringList> InPlaceReading::input(const Element& element)
{
    ax().setTimeout(element, timeout);
    const auto screen = text(element, Attribute::value);
    if (!screen)
        return std::nullopt;
    return prompt(*screen);
}

namespace {

bool isInlineSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QString trimmedInline(const QString& row)
{
    qsizetype from = 0;
    qsizetype to = row.size();
    while (from < to && isInlineSpace(row[from]))
        ++from;
    while (to > from && isInlineSpace(row[to - 1]))
        --to;
    return row.mid(from, to - from);
}

} // namespace

QString InPlaceReading::promptText(const QStringList& rows)
{
    QStringList kept;
    for (const QString& row : rows) {
        QString trimmed = trimmedInline(row);
        if (!trimmed.isEmpty())
            kept << std::move(trimmed);
    }
    return kept.join(u' ');
}

bool InPlaceReading::acceptsPrompt(const QString& text)
{
    // A pasted block shows as a placeholder such as "[Pasted text #2]".
    static const QRegularExpression placeholder(QStringLiteral(R"(\[[^\]]* #\d+\])"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    if (text.isEmpty() || text.startsWith(u'/') || text.startsWith(u'!'))
        return false;
    if (placeholder.match(text).hasMatch())
        return false;
    // The assistant's own suggestion: Try "...".
    if (text.startsWith(QStringLiteral("Try \"")) && text.endsWith(u'"'))
        return false;
    return true;
}

} // namespace corvane
