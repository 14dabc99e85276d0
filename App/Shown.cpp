/*
 * Turns one text at a time into a streamed answer in a floating panel, then writes that answer
 * back, copies it or drops it. show() closes whatever was open, stores the text and its two
 * callbacks, places the panel and calls translate(), which picks a language and starts the
 * request() coroutine. Pieces arrive through append(), and the phase moves from answering to done
 * or failed. generation_ ties a running request to the current state: stop() bumps it before
 * cancelling, so a superseded request leaves without setting a phase. Keys arrive through key(),
 * and close() is the common way out.
 */
#include "Shown.h"

#include "Await.h"
#include "Box.h"
#include "InPlace.h"
#include "Platform/Announcer.h"
#include "Platform/Defaults.h"
#include "Platform/Keyboard.h"
#include "Platform/Pasteboard.h"
#include "Settings.h"
#include "Views.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>

namespace corvane {

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Command is Ctrl here, Control is Meta and Option is Alt.
constexpr Qt::KeyboardModifiers command = Qt::ControlModifier;
// Masking with these four drops other flags such as the keypad one, so an exact comparison with
// `command` still works.
constexpr Qt::KeyboardModifiers chordModifiers = Qt::ShiftModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ControlModifier;

// Keys that scroll, move focus or press a button: the panel lets them through.
bool passed(int key)
{
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Space:
    case Qt::Key_Home:
    case Qt::Key_PageUp:
    case Qt::Key_End:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Up:
        return true;
    default:
        return false;
    }
}

} // namespace

Shown::Shown(Service& service, Box& box, QObject* parent)
    : QObject(parent), service_(service), box_(box)
{
    // canReplace() depends on the answer's length, so each reported answer change also reports
    // that property.
    connect(this, &Shown::answerChanged, this, &Shown::canReplaceChanged);
}

Shown::~Shown()
{
    // The panel goes last and may report losing the keyboard on its way out.
    if (panel_) {
        // Both handlers capture `this`, so they are swapped for inert ones before the members are
        // destroyed.
        panel_->keyed = [](bool) {};
        panel_->key = [](const Key&) { return false; };
    }
    ++generation_;
    if (task_)
        task_->cancel();
    if (releasing_)
        releasing_->cancel();
    for (Job& job : background_)
        job.cancel();
}

void Shown::setPhase(Phase phase)
{
    // The comparison covers message and note too, so a second failure with another message is
    // still reported.
    if (phase_ == phase)
        return;
    phase_ = std::move(phase);
    emit phaseChanged();
}

void Shown::setAnswer(const QString& answer)
{
    if (answer_ == answer)
        return;
    answer_ = answer;
    answerPaced_.drop();
    emit answerChanged();
}

void Shown::append(const QString& piece)
{
    if (piece.isEmpty())
        return;
    // No signal here: answerPaced_ emits answerChanged, so many small pieces do not each redraw
    // the view.
    answer_ += piece;
    answerPaced_.changed();
}

void Shown::setLanguage(const QString& language)
{
    if (language_ == language)
        return;
    language_ = language;
    emit languageChanged();
}

void Shown::setAction(Service::Action action)
{
    if (action_ == action)
        return;
    action_ = action;
    emit actionChanged();
}

void Shown::setHasPlace(bool hasPlace)
{
    if (hasPlace_ == hasPlace)
        return;
    hasPlace_ = hasPlace;
    emit canReplaceChanged();
}

void Shown::setCopied(bool copied)
{
    if (copied_ == copied)
        return;
    copied_ = copied;
    emit copiedChanged();
}

void Shown::setSelection(const QString& selection)
{
    if (selection_ == selection)
        return;
    selection_ = selection;
    emit selectionChanged();
}

void Shown::setPicking(bool picking)
{
    if (picking_ == picking)
        return;
    picking_ = picking;
    emit pickingChanged();
}

QString Shown::phaseName() const
{
    switch (phase_.kind) {
    case Phase::answering: return QStringLiteral("answering");
    case Phase::done: return QStringLiteral("done");
    case Phase::failed: return QStringLiteral("failed");
    }
    return {};
}

QString Shown::languageName() const
{
    return language_.isEmpty() ? QString() : Languages::name(language_);
}

QVariantList Shown::languages() const
{
    QVariantList out;
    for (const QString& code : Languages::codes())
        out << QVariantMap{{QStringLiteral("code"), code}, {QStringLiteral("name"), Languages::name(code)}};
    return out;
}

bool Shown::canReplace() const
{
    // The limit is inclusive: with most_ at 100, an answer of 100 characters fits and one of 101
    // does not. The phase is not considered here; replace() checks that itself.
    return hasPlace_ && most_ >= InPlace::characters(answer_);
}

QString Shown::appTitle()
{
    return QStringLiteral("Corvane Result");
}

Panel& Shown::panel()
{
    if (!panel_) {
        panel_ = Views::current().panel(width, QUrl(QStringLiteral("qrc:/qml/ShownView.qml")),
            QVariantMap{{QStringLiteral("shown"), QVariant::fromValue(this)}});
        panel_->setTitle(appTitle());
        panel_->key = [this](const Key& k) { return key(k); };
        // Losing the keyboard counts as giving up, so the caller's cancel callback runs.
        panel_->keyed = [this](bool on) {
            if (!on)
                close(false);
        };
    }
    return *panel_;
}

Shown::Placement Shown::place(QPointF p, const QRectF& f)
{
    // A 440-wide panel, assumed 330 high, 8 inside the frame's edges and 16 from the pointer.
    const qreal minX = f.left();
    const qreal maxX = f.left() + f.width();
    const qreal minY = f.top();
    const qreal maxY = f.top() + f.height();
    Placement out;
    // 448 is the width plus the margin. On a frame 1920 wide starting at 0, a pointer at x 100
    // gives max(-120, 8) = 8, and one at 1900 gives min(1472, 1680) = 1472. The right limit is
    // applied last, so it wins on a frame too narrow for both.
    out.x = std::min(maxX - 448, std::max(p.x() - 220, minX + 8));
    // 346 is the assumed height plus the pointer gap. With the frame's bottom at 0, a pointer at y
    // 500 leaves 154, so the top edge goes to 484, below the pointer. At y 200 it leaves -146, so
    // the bottom edge goes to 216, above it.
    if (p.y() - 346 >= minY + 8) {
        out.growsUp = false;
        out.y = p.y() - 16;
    } else {
        out.growsUp = true;
        out.y = std::min(p.y() + 16, maxY - 338);
    }
    return out;
}

void Shown::show(const QString& text, bool own, qint64 most, Cancel cancel, Replace replace)
{
    // Must come before the new callbacks are stored: it runs the previous text's cancel callback,
    // and would otherwise run the new one.
    close(false);
    text_ = text;
    isOwn_ = own;
    if (most_ != most) {
        most_ = most;
        emit canReplaceChanged();
    }
    // An earlier prompt() leaves the action at improve, so each new text starts again as a
    // translation.
    setAction(Service::Action::translate);
    replacing_ = std::move(replace);
    cancelled_ = std::move(cancel);
    setHasPlace(bool(replacing_));

    Workspace& workspace = Workspace::current();
    const QPointF p = workspace.mouseLocation();
    const QList<Workspace::Screen> screens = workspace.screens();
    const Workspace::Screen* screen = nullptr;
    for (const Workspace::Screen& s : screens) {
        const QRectF& f = s.frame;
        // Unflipped point-in-rectangle: the bottom edge belongs to the screen below.
        if (p.x() >= f.left() && p.x() < f.left() + f.width() && p.y() > f.top() && p.y() <= f.top() + f.height()) {
            screen = &s;
            break;
        }
    }
    // A pointer on no listed screen falls back to the main screen, then to the first. With no
    // screens at all, `at` stays empty and the panel is presented without a position.
    if (!screen) {
        for (const Workspace::Screen& s : screens) {
            if (s.main) {
                screen = &s;
                break;
            }
        }
        if (!screen && !screens.isEmpty())
            screen = &screens.first();
    }
    Panel& panel = this->panel();
    std::optional<QPoint> at;
    if (screen) {
        const Placement placed = place(p, screen->visibleFrame);
        panel.growsUp = placed.growsUp;
        // Its top edge, or its bottom edge while it grows up: the panel takes its real height
        // from there.
        at = workspace.native(QPointF(placed.x, placed.y)).toPoint();
    }
    // translate() returns at once while this is false, so it has to be set first.
    isOpen_ = true;
    translate();
    panel.present(at);
}

void Shown::translate(std::optional<QString> code)
{
    if (!isOpen_)
        return;
    // Runs before the phase is reset, because stop() reads the old phase to tell a request cut
    // short from a finished one.
    stop();
    // A new request shows its rows.
    setPicking(false);
    setPhase(Phase{Phase::answering, {}, {}});
    setAnswer(QString());
    setCopied(false);

    Defaults& defaults = Defaults::current();
    // A language picked just now beats the stored one, which beats the built-in default.
    const QString reading = code ? *code : defaults.string(QStringLiteral("reading")).value_or(Languages::reading());
    const QString target = defaults.string(QStringLiteral("target")).value_or(QStringLiteral("en"));
    QString chosen;
    bool toward = false;
    // With reading "de" and target "en", a German text goes to "en" and a French one to "de". The
    // user's own text goes to "en" whatever its language, unless a code was picked; improving
    // ignores the code as well.
    if (action_ == Service::Action::improve) {
        chosen = target;
        toward = true;
    } else if (code) {
        chosen = *code;
    } else if (isOwn_) {
        chosen = target;
        toward = true;
    } else if (Box::language(text_) == reading) {
        // Already in the reading language: it goes out in the target language.
        chosen = target;
        toward = true;
    } else {
        chosen = reading;
    }
    setLanguage(chosen);
    announce(qtTrId(action_ == Service::Action::improve ? "inplace.working.prompt" : "inplace.working"));
    const quint64 generation = ++generation_;
    // The coroutine runs inside this call up to its first suspension, so phase, answer, language
    // and generation are all settled beforehand.
    task_ = Job::start(request(this, generation, text_, action_, chosen, toward || isOwn_));
}

// Text and language are taken by value: they live in the coroutine's frame and survive later
// changes to the members.
Task<void> Shown::request(Shown* self, quint64 generation, QString text, Service::Action action, QString language,
    bool hinted)
{
    std::exception_ptr error;
    try {
        // Named before the co_await: g++ 12 destroys a lambda temporary inside the expression twice.
        Service::Piece piece = [self, generation](const QString& piece) {
            // A late piece from a superseded request must not end up in the newer answer.
            if (self->generation_ == generation)
                self->append(piece);
        };
        co_await self->service_.write(text, action, language, hinted, piece);
        self->answerPaced_.flush();
    } catch (...) {
        // co_await is not allowed inside a handler, so the error is kept and dealt with below.
        error = std::current_exception();
    }
    // A cancelled request also arrives here, with Cancelled as its error; the bumped generation
    // keeps that from being shown as a failure.
    if (self->generation_ != generation)
        co_return;
    // A request that ends normally but yields only a blank answer is treated as a failure.
    if (!error && InPlace::blank(self->answer_))
        error = std::make_exception_ptr(Service::Failure::noAnswer());
    if (!error) {
        self->setPhase(Phase{Phase::done, {}, {}});
        self->box_.setLastAnswer(self->answer_);
        self->announce(self->answer_);
        self->refreshStatus();
        co_return;
    }
    Box::Phase failed = co_await self->box_.failed(error, text);
    // The wait above may have let a new request or a close in, so the generation is checked again.
    if (self->generation_ != generation)
        co_return;
    if (failed.kind == Box::Phase::failed) {
        self->setAnswer(QString());
        self->setPhase(Phase{Phase::failed, failed.message, failed.note});
        self->announce(failed.message);
    }
}

Task<void> Shown::refreshing(Service* service)
{
    // An exception here ends the job quietly: the promise stores it, and the job is started
    // without a callback to receive it.
    co_await service->refresh();
}

void Shown::refreshStatus()
{
    // Finished jobs are pruned on each call, so the list does not grow with every answer.
    background_.removeIf([](const Job& job) { return !job.running(); });
    background_ << Job::start(refreshing(&service_));
}

void Shown::choose(const QString& code)
{
    if (!isOpen_ || action_ != Service::Action::translate || code == language_)
        return;
    Defaults::current().set(QStringLiteral("reading"), code);
    // The code is passed on rather than reread from the defaults: a text already in that language
    // would otherwise be sent to the target language.
    translate(code);
}

void Shown::prompt()
{
    if (!isOpen_ || action_ != Service::Action::translate || phase_.kind != Phase::done || isReleasing_)
        return;
    // Set before translate(), which reads it. The request sends the stored source text again, not
    // the translation on display.
    setAction(Service::Action::improve);
    translate();
}

void Shown::stop()
{
    // An answer cut short still counted against the account: ask for the new status.
    if (phase_.kind == Phase::answering && task_)
        refreshStatus();
    // Bumped before the cancel, which can resume the coroutine right inside the call; its
    // generation check must already fail by then. Resetting the handle alone would not stop the
    // job.
    ++generation_;
    if (task_)
        task_->cancel();
    task_.reset();
}

bool Shown::held()
{
    Keyboard& keyboard = Keyboard::current();
    return keyboard.isDown(Qt::Key_Return) || keyboard.isDown(Qt::Key_Enter) || keyboard.isDown(Qt::Key_Control);
}

void Shown::replace()
{
    if (!isOpen_ || phase_.kind != Phase::done || !canReplace() || isReleasing_ || !replacing_)
        return;
    // Set before the job starts: with no key down, releasing() runs straight through and clears
    // the flag before start() returns.
    isReleasing_ = true;
    releasing_ = Job::start(releasing(this, answer_, action_));
}

Task<void> Shown::releasing(Shown* self, QString answer, Service::Action action)
{
    // The paste must not reach the other application while Return or Ctrl is still down.
    QElapsedTimer clock;
    clock.start();
    bool cancelled = false;
    // Polls every 10 ms for at most 1.5 s. After that the answer is still handed over, with
    // `released` false to tell the callback that a key is down.
    while (held() && clock.elapsed() < 1500) {
        try {
            co_await sleep(10ms);
        } catch (const Cancelled&) {
            cancelled = true;
            break;
        }
    }
    // Nothing in `self` is touched on this path, since the destructor cancels this job as well.
    if (cancelled)
        co_return;
    const bool released = !held();
    self->isReleasing_ = false;
    if (self->isOpen_) {
        // The callback may start a new request that replaces this one; keep it alive meanwhile.
        Replace replace = self->replacing_;
        // This cancels the very job that is running. It is not suspended, so it carries on, but a
        // later co_await on a wait in this function would throw Cancelled. Passing true keeps the
        // caller's cancel callback from running.
        self->close(true);
        if (replace)
            replace(answer, action, released);
    }
}

void Shown::copy()
{
    if (phase_.kind != Phase::done)
        return;
    Pasteboard& pasteboard = Pasteboard::current();
    pasteboard.write({{{pasteboard.plainTextType(), answer_.toUtf8()}}});
    setCopied(true);
    announce(qtTrId("settings.copied"));
    // Each copy clears the flag 1.5 s later; the first to run wins.
    QTimer::singleShot(1500, this, [this] { setCopied(false); });
}

void Shown::close(bool replacing)
{
    if (!isOpen_)
        return;
    // First: hiding takes the keyboard away, and the close that this calls must do nothing.
    isOpen_ = false;
    // The next text opens on its rows.
    setPicking(false);
    // Closing while Return is still held calls the pending write-back off.
    if (releasing_) {
        releasing_->cancel();
        releasing_.reset();
    }
    isReleasing_ = false;
    stop();
    if (panel_)
        panel_->dismiss();
    // Taken out of the member before the call, so it runs at most once and a callback that opens a
    // new text does not lose the new one.
    Cancel cancel = std::exchange(cancelled_, nullptr);
    if (!replacing && cancel)
        cancel();
}

bool Shown::key(const Key& event)
{
    const Qt::KeyboardModifiers f = event.modifiers;
    const Qt::KeyboardModifiers m = f & chordModifiers;
    // Ctrl is left out of the excluded modifiers because it selects prompt() below. Shift+Return
    // does not match and ends up closing the panel.
    if ((event.key == Qt::Key_Return || event.key == Qt::Key_Enter)
        && !(f & (Qt::ShiftModifier | Qt::MetaModifier | Qt::AltModifier))) {
        // Auto-repeat from a held key is swallowed, so one long press acts once.
        if (event.repeat)
            return true;
        if (f & command)
            prompt();
        else
            replace();
        return true;
    }
    if (m == command && event.characters == QStringLiteral("c")) {
        // A selection inside the answer is copied first; the whole answer only when there is none.
        Pasteboard& pasteboard = Pasteboard::current();
        // An unchanged count means that there was no selection or that its write did not register;
        // either way copy() takes over, and it does nothing until the answer is done.
        const qint64 before = pasteboard.changeCount();
        if (!selection_.isEmpty())
            pasteboard.write({{{pasteboard.plainTextType(), selection_.toUtf8()}}});
        if (pasteboard.changeCount() == before)
            copy();
        return true;
    }
    // Other Ctrl chords are left unconsumed and do not close the panel.
    if (f & command)
        return false;
    if (passed(event.key))
        return false;
    // Escape with the language list open closes the list alone.
    if (event.key == Qt::Key_Escape && picking_) {
        setPicking(false);
        return true;
    }
    close(false);
    return true;
}

void Shown::announce(const QString& text)
{
    if (Announcer::installed())
        Announcer::current().announce(text, panel_.get());
}

} // namespace corvane
