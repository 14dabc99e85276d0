/*
 * Reads the text in front of the user and hands it to the result panel, with a callback that can
 * write the answer back. A run starts one task: found() checks permission and focus and picks a
 * numbered route through step(), then take() reads the text by that route and passes it to
 * handOff(). There the surrounding whitespace is split off, so the panel gets the core and the
 * callback puts the rest back around the answer. Refusals show a message in the indicator instead.
 * The task, the action and the lazily made panel and indicator are members shared by these steps.
 */
#include "InPlace.h"

#include "Await.h"
#include "Box.h"
#include "Indicator.h"
#include "Paste.h"
#include "Platform/Permission.h"
#include "Platform/Processes.h"
#include "Settings.h"
#include "Shown.h"
#include "TerminalForeground.h"
#include "TerminalIntegration.h"
#include "Terminals.h"

#include <QGuiApplication>
#include <QTextBoundaryFinder>

#include <chrono>

namespace corvane {

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr const char* secureSubrole = "AXSecureTextField";
constexpr const char* terminalRole = "AXTerminal";

// An absent role equals none of the three, so an element without a role is no field.
bool isFieldRole(const std::optional<QString>& role)
{
    return role == QStringLiteral("AXTextField") || role == QStringLiteral("AXTextArea")
        || role == QStringLiteral("AXComboBox");
}

// The grapheme clusters of a text, as (start, length) in UTF-16 units.
QList<QPair<qsizetype, qsizetype>> clusters(const QString& text)
{
    QList<QPair<qsizetype, qsizetype>> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // The finder starts at 0 and gives -1 past the last boundary. "e" with a combining accent
    // followed by "x" yields (0,2) and (2,1).
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            out.append({start, end - start});
        start = end;
    }
    return out;
}

// A character is whitespace when its first scalar is (a space with a combining mark on it too).
bool whiteCluster(const QString& text, qsizetype start)
{
    // Outside the BMP one scalar takes two units, so a surrogate pair is joined before the test;
    // half of it would say nothing about whitespace.
    char32_t first = text.at(start).unicode();
    if (text.at(start).isHighSurrogate() && start + 1 < text.size())
        first = QChar::surrogateToUcs4(text.at(start), text.at(start + 1));
    return QChar::isSpace(first);
}

} // namespace

InPlace::InPlace(Service& service, Box& box, QObject* parent)
    : QObject(parent), service_(service), box_(box)
{
}

InPlace::~InPlace()
{
    // The running task works through a raw pointer to this object, so it is cancelled before the
    // members go.
    task_.cancel();
}

const QSet<QString>& InPlace::terminals()
{
    // Built on the first call and kept. Callers look up a lower-cased identifier, so an entry with
    // a capital letter in the table would never match.
    static const QSet<QString> all = [] {
        QSet<QString> out;
        for (const terminals::Terminal& t : terminals::all())
            out.insert(QString::fromLatin1(t.identifier));
        return out;
    }();
    return all;
}

const QSet<QString>& InPlace::prompts()
{
    static const QSet<QString> readable = [] {
        QSet<QString> out;
        for (const terminals::Terminal& t : terminals::all())
            if (t.screenReadable)
                out.insert(QString::fromLatin1(t.identifier));
        return out;
    }();
    return readable;
}

Shown& InPlace::shown()
{
    if (!shown_)
        shown_ = std::make_unique<Shown>(service_, box_);
    return *shown_;
}

Indicator& InPlace::indicator()
{
    if (!indicator_)
        indicator_ = std::make_unique<Indicator>();
    return *indicator_;
}

void InPlace::say(const char* key)
{
    indicator().show(qtTrId(key), false, action_ == Service::Action::improve);
}

void InPlace::run(bool fromMenu)
{
    // A press during a read or write-back is dropped. With the panel open, the press closes it and
    // starts no new read.
    if (busy())
        return;
    if (shown().isOpen()) {
        shown().close(false);
        return;
    }
    // Set before the task starts, because say() reads the action to choose how the indicator shows
    // a message.
    action_ = Service::Action::translate;
    task_ = Job::start(running(this, fromMenu));
}

Task<void> InPlace::running(InPlace* self, bool fromMenu)
{
    if (fromMenu) {
        // The menu closes first, and the application in front gets its focus back.
        try {
            co_await sleep(300ms);
        } catch (const Cancelled&) {
        }
    }
    try {
        co_await self->take();
    } catch (const Cancelled&) {
    }
    emit self->readDone();
}

// The order of the tests is the rule: a known terminal wins even when nothing could be read from
// its element, and a password field is refused before its selection is considered.
int InPlace::step(const std::optional<QString>& bundle, const std::optional<Seen>& seen)
{
    if (bundle && terminals().contains(bundle->toLower()))
        return 3;
    if (!seen)
        return 9;
    // A terminal that the table does not know, or one inside another program.
    if (seen->role == QLatin1String(terminalRole))
        return 3;
    if (seen->subrole == QLatin1String(secureSubrole))
        return 4;
    const bool canSet = seen->canSetValue || seen->canSetSelected;
    const bool hasSelection = seen->selected && !seen->selected->isEmpty();
    if (hasSelection && canSet)
        return 5;
    if (hasSelection)
        return 6;
    // The whole field is taken only with a bare caret and a settable range. A value "Hello" with
    // range length 0 gives 7; with length 3 but no selected text, a settable field falls through
    // to 9.
    if (isFieldRole(seen->role) && canSet && seen->value && seen->canSetRange && seen->range
        && seen->range->length == 0)
        return 7;
    if (isFieldRole(seen->role) && seen->value && !canSet)
        return 8;
    return 9;
}

std::optional<InPlace::Target> InPlace::found()
{
    Workspace& workspace = Workspace::current();
    if (!Permission::current().trusted(false)) {
        say("inplace.permission");
        SettingsTabs::bringForward(SettingsTab::general);
        workspace.activate();
        if (openSettings)
            openSettings();
        return std::nullopt;
    }
    const std::optional<Workspace::Application> front = workspace.front();
    if (!front) {
        say("inplace.select");
        return std::nullopt;
    }
    // Neither this program's own windows nor its visible panel may become the source of a text.
    const qint64 own = Processes::current().own();
    const QWindow* key = QGuiApplication::focusWindow();
    if (front->pid == own || (Panel::is(key) && key->isVisible())) {
        say("show.own");
        return std::nullopt;
    }
    Target target;
    target.front = *front;
    // A desktop without an accessibility service leaves only the Ctrl+C route.
    target.keyboard = Accessibility::installed() ? keyboard(front->pid) : Keyboard{front->pid, nullptr};
    if (target.keyboard.pid == own) {
        say("show.own");
        return std::nullopt;
    }
    std::optional<QString>& bundle = target.bundle;
    // When another process holds the focus, bundle and seen both stay absent, and step() then
    // gives 9.
    if (target.keyboard.pid == front->pid) {
        // A terminal known by its window's instance name goes by its entry in the table.
        if (const terminals::Terminal* known = terminals::find(*front))
            bundle = QString::fromLatin1(known->identifier);
        else if (!front->identifier.isEmpty())
            bundle = front->identifier;
        const bool terminal = bundle && terminals().contains(bundle->toLower());
        // A known terminal is not looked at: step() returns 3 from the identifier alone.
        if (!terminal && target.keyboard.element)
            target.seen = look(target.keyboard.element);
    }
    target.step = step(bundle, target.seen);
    // Ctrl+C would interrupt the job of a terminal that nothing above recognised.
    if (target.step == 9 && foreground::busy(front->pid))
        target.step = 3;
    return target;
}

Task<void> InPlace::take()
{
    const std::optional<Target> found = this->found();
    // found() has already told the user why there is nothing to read.
    if (!found)
        co_return;
    const Target& target = *found;
    const Element& element = target.keyboard.element;
    switch (target.step) {
    case 3: {
        if (element) {
            // A selection in a terminal comes before its prompt and is handed over without a
            // place, so its answer can only be shown.
            if (const auto selected = selection(element)) {
                handOff(*selected, std::nullopt, false, noLimit, {}, target);
                co_return;
            }
        }
        // The keys go only to a shell of the integration (or an assistant it started); any other
        // terminal is one without the integration. Where zsh reads its start-up file is known
        // from the launch on, unless its zshenv changed since.
        const bool known = co_await TerminalIntegration::probed();
        if (known && TerminalIntegration::enabled() && foreground::integrated(target.front.pid)) {
            co_await fromTerminal(target);
            co_return;
        }
        if (element && target.bundle && prompts().contains(target.bundle->toLower())) {
            if (const auto rows = input(element)) {
                const QString text = promptText(*rows);
                if (!acceptsPrompt(text)) {
                    say("inplace.here");
                    co_return;
                }
                handOff(text, Place{Place::Row{element, *rows}}, true, promptLimit, {}, target);
                co_return;
            }
        }
        say("inplace.here");
        co_return;
    }
    case 4:
        say("show.password");
        co_return;
    case 5: {
        const Seen& seen = *target.seen;
        handOff(*seen.selected, Place{Place::Selection{seen.element, *seen.selected}}, false, noLimit, {}, target);
        co_return;
    }
    case 6:
        handOff(*target.seen->selected, std::nullopt, false, noLimit, {}, target);
        co_return;
    case 7: {
        const Seen& seen = *target.seen;
        const QString& value = *seen.value;
        // The limit counts code points, not UTF-16 units: an emoji made of one surrogate pair
        // counts once. Exactly 4000 passes, 4001 is refused.
        if (value.toUcs4().size() > fieldLimit || blank(value)) {
            say("inplace.select");
            co_return;
        }
        handOff(value, Place{Place::Field{seen.element, value, seen.range}}, true, noLimit, {}, target);
        co_return;
    }
    case 9: {
        const std::optional<QString> copied = co_await Paste::copied();
        // The user may have switched applications during the wait, so the front process is
        // compared with the one found at the start; a copy that ends elsewhere is dropped.
        const auto now = Workspace::current().front();
        if (!copied || !now || now->pid != target.front.pid) {
            say("inplace.select");
            co_return;
        }
        handOff(*copied, Place{Place::Copy{}}, false, noLimit, {}, target);
        co_return;
    }
    // Route 8, a field that cannot be written, ends here with the same message as an empty read.
    default:
        say("inplace.select");
        co_return;
    }
}

// The three parts joined give the text back unchanged. "  Hi\n" becomes lead "  ", core "Hi" and
// trail "\n".
InPlace::Parts InPlace::split(const QString& text)
{
    const auto all = clusters(text);
    qsizetype first = 0;
    while (first < all.size() && whiteCluster(text, all[first].first))
        ++first;
    // Covers the empty text too, where both sides are 0. Past this point all[first] exists and is
    // not whitespace, so the backward loop stops just after it at the latest.
    if (first == all.size())
        return {text, QString(), QString()};
    qsizetype last = all.size();
    while (last > first && whiteCluster(text, all[last - 1].first))
        --last;
    const qsizetype coreStart = all[first].first;
    const qsizetype coreEnd = all[last - 1].first + all[last - 1].second;
    return {text.left(coreStart), text.mid(coreStart, coreEnd - coreStart), text.mid(coreEnd)};
}

bool InPlace::blank(const QString& text)
{
    return split(text).core.isEmpty();
}

qsizetype InPlace::characters(const QString& text)
{
    return clusters(text).size();
}

void InPlace::handOff(const QString& text, std::optional<Place> place, bool own, qint64 most,
    std::function<void()> cancel, const Target& target)
{
    Parts parts = split(text);
    if (parts.core.isEmpty()) {
        // The place goes with this frame; a terminal draft is released without a reply.
        say("inplace.select");
        return;
    }
    indicator().hide();
    Shown::Replace replace;
    // Without a place the callback stays empty, which is how the panel is given an answer with
    // nowhere to go.
    if (place) {
        QPointer<InPlace> self(this);
        const qint64 front = target.front.pid;
        const qint64 focus = target.keyboard.pid;
        // The callback owns copies of all it needs, since the target lives in the frame of take()
        // and is gone by the time an answer is used. The QPointer turns a late call into nothing
        // once this object is destroyed. For "  Hi\n" and the answer "Salut", replace() receives "
        // Salut\n".
        replace = [self, lead = parts.lead, trail = parts.trail, place = std::move(*place), front, focus](
                      const QString& answer, Service::Action action, bool released) {
            if (self)
                self->replace(lead + answer + trail, action, place, front, focus, released);
        };
    }
    shown().show(parts.core, own, most, std::move(cancel), std::move(replace));
}

} // namespace corvane
