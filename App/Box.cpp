/*
 * Runs the compose box: a panel takes a draft, the service translates or improves it, and the
 * answer is pasted for the user or left on the pasteboard. Key presses and modifier changes come
 * in through key() and flags(); send() sets the phase to answering and starts writing(), whose
 * pieces pass through append() and fold() into the answer, and deliver() hands over the result.
 * phase_ decides what a key does at any moment. generation_ ties a running job to its request:
 * send(), close() and the destructor raise it, and a coroutine that finds another number than its
 * own leaves without touching the box.
 */
#include "Box.h"

#include "Await.h"
#include "Paste.h"
#include "Platform/Announcer.h"
#include "Platform/Defaults.h"
#include "Platform/LanguageRecognizer.h"
#include "Platform/Permission.h"
#include "Settings.h"
#include "Views.h"

#include <QDateTime>
#include <QLocale>

#include <chrono>

namespace corvane {

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Other bits, such as the keypad one, are masked out before comparing, so Enter on the keypad
// counts as a plain Enter.
constexpr Qt::KeyboardModifiers relevant = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
// Command is Ctrl here.
constexpr Qt::KeyboardModifiers command = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers option = Qt::AltModifier;

// The standard editing actions of Command chords.
QString editFor(const QString& characters)
{
    // A letter that is not listed gives an empty string, which key() takes as "no edit".
    static const QHash<QString, QString> edits = {
        {QStringLiteral("v"), QStringLiteral("paste")},
        {QStringLiteral("c"), QStringLiteral("copy")},
        {QStringLiteral("x"), QStringLiteral("cut")},
        {QStringLiteral("a"), QStringLiteral("selectAll")},
        {QStringLiteral("z"), QStringLiteral("undo")},
    };
    return edits.value(characters);
}

// Fills "%@" and "%lld" placeholders in order.
QString fill(QString format, const QStringList& arguments)
{
    // The result is built apart from the format, so inserted text is never searched for
    // placeholders: "%@: %@" with "A" and "50 %@" gives "A: 50 %@". Placeholders left over when
    // the arguments run out stay as they are.
    QString out;
    qsizetype used = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && used < arguments.size()) {
            if (format.mid(i, 2) == QStringLiteral("%@")) {
                out += arguments[used++];
                i += 1;
                continue;
            }
            if (format.mid(i, 4) == QStringLiteral("%lld")) {
                out += arguments[used++];
                i += 3;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

bool isNewline(char32_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

Box::Box(Service& service, QObject* parent)
    : QObject(parent), service_(service)
{
    // isPrompt() is computed from the phase, the armed state and the action. The first two pass
    // their signals on here; setAction() emits the third itself.
    connect(this, &Box::phaseChanged, this, &Box::isPromptChanged);
    connect(this, &Box::isArmedChanged, this, &Box::isPromptChanged);
    connect(&Defaults::current(), &Defaults::changed, this, [this](const QString& key) {
        if (key == QStringLiteral("target"))
            emit targetChanged();
    });
}

Box::~Box()
{
    // The panel goes first and may report losing the keyboard on its way out.
    if (panel_) {
        panel_->keyed = [](bool) {};
        panel_->flags = [](Qt::KeyboardModifiers) {};
        panel_->key = [](const Key&) { return false; };
    }
    // Raised before the cancel, so that a coroutine woken by it already finds a foreign number.
    ++generation_;
    if (task_)
        task_->cancel();
    if (arming_)
        arming_->cancel();
    for (Job& job : background_)
        job.cancel();
}

void Box::setText(const QString& text)
{
    if (text_ == text)
        return;
    text_ = text;
    emit textChanged();
}

void Box::setAnswer(const QString& answer)
{
    // Pieces still waiting belong to the old answer. Left in arriving_, they would be added to the
    // new one at the next fold.
    fold();
    if (answer_ == answer)
        return;
    answer_ = answer;
    answerPaced_.drop();
    emit answerChanged();
}

void Box::append(const QString& piece)
{
    if (piece.isEmpty())
        return;
    // Pieces are only gathered here and joined to the answer by fold(), so a fast stream does not
    // rebuild the string for each piece. The cast holds because QChar and char16_t share size and
    // layout.
    arriving_.append(reinterpret_cast<const char16_t*>(piece.constData()), std::size_t(piece.size()));
    answerPaced_.changed();
}

// Const although it moves text from arriving_ to answer_, so that reading the answer can bring it
// up to date first; both members have to be mutable for this.
void Box::fold() const
{
    if (arriving_.empty())
        return;
    answer_.append(reinterpret_cast<const QChar*>(arriving_.data()), qsizetype(arriving_.size()));
    arriving_.clear();
}

void Box::setPhase(Phase phase)
{
    if (phase_ == phase)
        return;
    phase_ = std::move(phase);
    emit phaseChanged();
}

void Box::setAction(Service::Action action)
{
    if (action_ == action)
        return;
    action_ = action;
    emit isPromptChanged();
}

void Box::setLastAnswer(const QString& answer)
{
    if (lastAnswer_ == answer)
        return;
    lastAnswer_ = answer;
    emit lastAnswerChanged();
}

void Box::bumpFocus()
{
    ++focus_;
    emit focusChanged();
}

QString Box::phaseName() const
{
    switch (phase_.kind) {
    case Phase::compose: return QStringLiteral("compose");
    case Phase::answering: return QStringLiteral("answering");
    case Phase::copied: return QStringLiteral("copied");
    case Phase::failed: return QStringLiteral("failed");
    }
    return {};
}

// While the user can still choose, the held Ctrl key decides; after sending, the action that was
// sent does. Pressing Ctrl during a running translation therefore changes nothing here.
bool Box::isPrompt() const
{
    if (phase_.kind == Phase::compose || phase_.kind == Phase::failed)
        return isArmed_;
    return action_ == Service::Action::improve;
}

std::optional<Box::Offer> Box::offer() const
{
    return phase_.kind == Phase::failed ? phase_.offer : std::nullopt;
}

QString Box::target()
{
    // Read from the defaults on each call; the constructor turns a change of that key into
    // targetChanged().
    return Defaults::current().string(QStringLiteral("target")).value_or(QStringLiteral("en"));
}

Panel& Box::panel()
{
    if (!panel_) {
        panel_ = Views::current().panel(width, QUrl(QStringLiteral("qrc:/qml/BoxView.qml")),
            QVariantMap{{QStringLiteral("box"), QVariant::fromValue(this)}});
        panel_->setTitle(appTitle());
        // Whether an input method is composing is asked at each press, as it can change from one
        // key to the next.
        panel_->key = [this](const Key& k) { return key(k, panel_->composing()); };
        panel_->flags = [this](Qt::KeyboardModifiers m) { flags(m); };
        // Losing the keyboard closes the box, so a click into another window has the same effect
        // as Escape.
        panel_->keyed = [this](bool on) {
            if (on)
                bumpFocus();
            else
                close();
        };
    }
    return *panel_;
}

void Box::prepare()
{
    Panel& p = panel();
    if (p.isVisible())
        return;
    p.prepare();
    // The first reading of the screens asks the X server several things; later ones are kept.
    (void)Workspace::current().screens();
}

QString Box::appTitle()
{
    return QStringLiteral("Corvane Box");
}

bool Box::visible() const
{
    // Asks without creating the panel: a box that was never opened is simply not visible.
    return panel_ && panel_->isVisible();
}

std::optional<QPointF> Box::placement(const QList<Workspace::Screen>& screens, QPointF mouse)
{
    if (screens.isEmpty())
        return std::nullopt;
    // Without a screen under the pointer: the primary screen, else the first.
    const auto primary = std::find_if(screens.begin(), screens.end(), [](const auto& s) { return s.main; });
    const Workspace::Screen* chosen = primary != screens.end() ? &*primary : &screens.first();
    for (const Workspace::Screen& s : screens) {
        const QRectF& f = s.frame;
        // Unflipped point-in-rectangle: the bottom edge belongs to the screen below.
        if (mouse.x() >= f.left() && mouse.x() < f.left() + f.width() && mouse.y() > f.top()
            && mouse.y() <= f.top() + f.height()) {
            chosen = &s;
            break;
        }
    }
    const QRectF& v = chosen->visibleFrame;
    // Centred across the visible area and a quarter of its height below the upper edge; y counts
    // upward here. For a visible area from (0, 0), 1600 wide and 1000 high, that is x = 800 -
    // width / 2 and y = 0 + 1000 - 250 = 750.
    return QPointF(v.center().x() - width / 2.0, v.top() + v.height() - 0.25 * v.height());
}

void Box::open()
{
    // A draft whose answer was copied is done with. After a failure or an early close it stays, so
    // the user can go on with it.
    if (phase_.kind == Phase::copied)
        setText(QString());
    setAnswer(QString());
    setPhase(Phase{});
    // Reset silently: opening is no change of action to announce.
    if (isArmed_) {
        isArmed_ = false;
        emit isArmedChanged();
    }
    Workspace& workspace = Workspace::current();
    // Stays empty when no screen is known; the panel is then shown without a position.
    std::optional<QPoint> at;
    if (const auto place = placement(workspace.screens(), workspace.mouseLocation()))
        at = workspace.native(*place).toPoint();
    panel().present(at);
    // Read after showing: only the waiting dots need it, and the desktop's settings are slow to ask.
    if (const bool reduce = workspace.reduceMotion(); reduce != reduceMotion_) {
        reduceMotion_ = reduce;
        emit reduceMotionChanged();
    }
    refreshIfStale();
}

void Box::refreshIfStale()
{
    // Older than 600 s, that is ten minutes.
    if (service_.statusAt() < QDateTime::currentDateTimeUtc().addSecs(-600)) {
        background_.removeIf([](const Job& job) { return !job.running(); });
        background_ << Job::start(refreshing(&service_));
    }
}

// Takes the service and not the box, so it needs nothing of the box while it waits.
Task<void> Box::refreshing(Service* service)
{
    co_await service->refresh();
}

void Box::close()
{
    if (task_) {
        // A half-written answer is thrown away, and the box returns to its draft.
        if (phase_.kind == Phase::answering) {
            setPhase(Phase{});
            setAnswer(QString());
        }
        // The new number comes before the cancel: writing() catches the resulting exception like
        // any other, and only the comparison keeps it from reporting a failure.
        ++generation_;
        task_->cancel();
    }
    task_.reset();
    if (arming_) {
        arming_->cancel();
        arming_.reset();
    }
    // Both slots are empty by now, so if the panel reports losing the keyboard and close() is
    // entered again, no job is cancelled twice.
    if (panel_)
        panel_->dismiss();
}

// True means that the press is used up; false leaves it to the draft field. The tests run from the
// special cases to the general ones, so their order matters.
bool Box::key(const Key& event, bool composing)
{
    // Any key ends the wait for arming: Ctrl followed by C within 200 ms is a copy and does not
    // switch the box to improving.
    if (arming_) {
        arming_->cancel();
        arming_.reset();
    }
    // Return and Escape belong to the input method while it composes.
    if (composing)
        return false;
    const Qt::KeyboardModifiers m = event.modifiers & relevant;
    const bool r = event.key == Qt::Key_Return || event.key == Qt::Key_Enter;
    const Phase::Kind p = phase_.kind;
    const bool editing = p == Phase::compose || p == Phase::failed;

    if (r) {
        if (m == command) {
            send(Service::Action::improve);
            return true;
        }
        if (m == option)
            return !editing; // a line break while editing, swallowed otherwise
        // In the copied phase Return sends nothing; it opens the permission page if pasting is not
        // allowed, and is otherwise just swallowed. During answering, send() itself ignores the
        // call.
        if (m == Qt::NoModifier) {
            if (p != Phase::copied)
                send(Service::Action::translate);
            else if (!pasteAllowed())
                openPermission();
            return true;
        }
        // Return with another combination, such as Shift, is swallowed without effect.
        return true;
    }
    if (event.key == Qt::Key_Escape) {
        close();
        return true;
    }
    // Must stand before the general test below, which would swallow the chord and leave the box
    // open.
    if (event.characters == QStringLiteral("v") && m == command && p == Phase::copied) {
        close();
        return true;
    }
    // Without a draft to edit, no other key gets through.
    if (!editing)
        return true;
    // Ctrl has to be the only modifier: Ctrl+Shift+Z goes on to the field and is not taken for
    // undo.
    if (m != command)
        return false;
    // Without an update on offer the chord falls through; "u" is not among the edits, so it ends
    // at the field.
    if (event.characters == QStringLiteral("u") && offer() == Offer::update) {
        openPage();
        return true;
    }
    if (const QString edit = editFor(event.characters); !edit.isEmpty()) {
        if (edit == QLatin1String("paste"))
            paste();
        else
            emit this->edit(edit);
        return true;
    }
    return false;
}

void Box::paste()
{
    // The draft field's own paste asks the clipboard's owner on this thread, and waits seconds on
    // one that never answers: the text is read elsewhere and goes in when it comes.
    Pasteboard::current().stringLater(this, [this](std::optional<QString> text) {
        // The phase is checked when the text arrives, not when it was asked for: the draft may
        // have been sent in between.
        if (text && (phase_.kind == Phase::compose || phase_.kind == Phase::failed))
            emit edit(QStringLiteral("paste"), *text);
    });
}

// Holding Ctrl alone for 200 ms arms the box, which makes improving the shown action. Letting go
// after 150 ms, or adding Shift, cancels the wait; adding Shift later disarms it again.
void Box::flags(Qt::KeyboardModifiers modifiers)
{
    if (arming_)
        arming_->cancel();
    if ((modifiers & relevant) != command) {
        arming_.reset();
        arm(false);
        return;
    }
    if (isArmed_) {
        arming_.reset();
        return;
    }
    arming_ = Job::start(arming(this));
}

Task<void> Box::arming(Box* self)
{
    co_await sleep(200ms);
    // Empties the slot that holds this very job, so a later key or modifier change finds no wait
    // to cancel. Dropping the handle does not stop the coroutine.
    self->arming_.reset();
    self->arm(true);
}

void Box::arm(bool on)
{
    if (on == isArmed_)
        return;
    isArmed_ = on;
    emit isArmedChanged();
    // Spoken only while the choice is open; later the held key no longer changes what isPrompt()
    // gives.
    if (phase_.kind == Phase::compose || phase_.kind == Phase::failed)
        announce(qtTrId(on ? "box.improve" : "box.translate"));
}

void Box::announce(const QString& text)
{
    if (Announcer::installed())
        Announcer::current().announce(text, panel_.get());
}

void Box::send(const QString& action)
{
    // A name the service does not know is ignored.
    if (const auto a = Service::action(action))
        send(*a);
}

void Box::send(Service::Action action)
{
    // Compose and failed let a request through, so a failed one can be sent again with the same
    // draft.
    if (phase_.kind == Phase::answering || phase_.kind == Phase::copied)
        return;
    // Blank text is not sent. The trimming serves this test only; the draft goes out with its
    // spaces.
    if (text_.trimmed().isEmpty())
        return;
    // The state is set before the job starts, as the coroutine may run some way, or even to its
    // end, inside Job::start().
    setAnswer(QString());
    setAction(action);
    setPhase(Phase{Phase::answering});
    // A job already in the slot is dropped, not cancelled.
    const quint64 generation = ++generation_;
    task_ = Job::start(writing(this, generation));
    background_.removeIf([](const Job& job) { return !job.running(); });
    // This second handle remains when writing() empties task_, so the destructor can still cancel
    // a delivery in progress.
    if (task_->running())
        background_ << *task_;
}

Task<void> Box::writing(Box* self, quint64 generation)
{
    // A copy, because the request outlasts this moment and text_ can change meanwhile.
    const QString text = self->text_;
    std::exception_ptr error;
    try {
        // Named before the co_await: g++ 12 destroys a lambda temporary inside the expression twice.
        Service::Piece piece = [self, generation](const QString& piece) {
            // Pieces that still arrive after the request was called off are discarded.
            if (self->generation_ == generation)
                self->append(piece);
        };
        co_await self->service_.write(text, self->action_, target(), true, piece);
        self->answerPaced_.flush();
    } catch (...) {
        // Kept for later, since co_await is not allowed inside a catch block and failed() has to
        // be awaited.
        error = std::current_exception();
    }
    if (self->generation_ != generation)
        co_return; // called off by close()
    if (!error) {
        // Emptied before the delivery: dismissing the panel takes the keyboard from it, which
        // calls close(), and a job still in the slot would be cancelled in the middle of its own
        // paste.
        self->task_.reset();
        co_await deliver(self);
        co_return;
    }
    Phase phase = co_await self->failed(error, self->text_);
    // Compared once more, because failed() may have waited for a status refresh during which the
    // box was closed.
    if (self->generation_ != generation)
        co_return;
    self->task_.reset();
    // Whatever part of the answer had arrived is removed before the failure shows.
    self->setAnswer(QString());
    self->setPhase(phase);
    if (phase.kind == Phase::failed)
        self->announce(phase.message);
    self->bumpFocus();
}

Task<void> Box::deliver(Box* self)
{
    // Kept apart from the answer, which the next open() clears.
    self->setLastAnswer(self->answer());
    Paste::Kept kept = Paste::put(self->answer());
    // Runs as a job of its own, so the paste does not wait for the network.
    self->background_ << Job::start(refreshing(&self->service_));
    // Our own window had the keyboard: a paste there would land in no field of the user's.
    const bool intoOwnWindow = self->panel_ && self->panel_->fromOwnWindow();
    if (self->pasteAllowed() && !intoOwnWindow) {
        // The panel goes before the key press is sent, so that the paste reaches the user's window
        // and not the box.
        if (self->panel_)
            self->panel_->dismiss();
        self->setText(QString());
        co_await Paste::press(std::move(kept), true);
    } else {
        // The answer stays on the pasteboard for the user to paste; nothing is put back.
        self->setPhase(Phase{Phase::copied});
        self->announce(qtTrId("box.copied"));
    }
}

void Box::openPage()
{
    close();
    if (const auto page = Links::page())
        Workspace::current().open(*page);
}

bool Box::pasteAllowed() const
{
    return Permission::current().trusted(false);
}

void Box::openPermission()
{
    Paste::openPermission();
}

Task<Box::Phase> Box::failed(std::exception_ptr error, QString text)
{
    std::optional<Service::Failure> failure;
    // Rethrowing is the way to get at the type behind an exception_ptr. Anything that is not a
    // Service::Failure is reported as no answer.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Service::Failure& f) {
        failure = f;
    } catch (...) {
    }
    if (!failure)
        co_return Phase::failure(qtTrId("box.noAnswer"));
    using Kind = Service::Failure::Kind;
    switch (failure->kind()) {
    case Kind::tooLong: {
        const auto& tooLong = std::get<Service::Failure::TooLong>(failure->which());
        // Counts code points, not UTF-16 units: an emoji outside the basic plane counts as 1 here,
        // but as 2 in size().
        const qint64 scalars = text.toUcs4().size();
        co_return Phase::failure(Links::format(qtTrId("box.tooLong"), grouped(tooLong.max)),
            Links::format(qtTrId("box.length"), grouped(scalars)));
    }
    case Kind::limit: {
        const auto limit = std::get<Service::Failure::Limit>(failure->which());
        // The status is renewed before the message appears; this wait is why writing() compares
        // the generation again afterwards.
        co_await service_.refresh();
        std::optional<QString> note;
        // Without a known reset time the message stands without a note.
        if (limit.resets) {
            const QString time = QLocale().toString(limit.resets->toLocalTime().time(), QLocale::ShortFormat);
            note = Links::format(qtTrId("box.renews"), time);
        }
        co_return Phase::failure(qtTrId("box.limit.fair"), note);
    }
    case Kind::unreachable:
        // A build without a relay, or a keyring that gives no token, is no matter of the network.
        switch (std::get<Service::Failure::Unreachable>(failure->which()).cause) {
        case Service::Failure::Unreachable::Cause::noRelay: co_return Phase::failure(qtTrId("box.noRelay"));
        case Service::Failure::Unreachable::Cause::keyring: co_return Phase::failure(qtTrId("box.keyring"));
        case Service::Failure::Unreachable::Cause::network: break;
        }
        co_return Phase::failure(qtTrId("box.unreachable"));
    case Kind::noAnswer: co_return Phase::failure(qtTrId("box.noAnswer"));
    case Kind::refused: co_return Phase::failure(qtTrId("box.refused"));
    case Kind::slow: co_return Phase::failure(qtTrId("box.slow"));
    // The one failure that carries an offer, which is what makes Ctrl+U open the page.
    case Kind::update: co_return Phase::failure(qtTrId("box.update"), std::nullopt, Offer::update);
    case Kind::cut: co_return Phase::failure(qtTrId("box.cut"));
    }
    co_return Phase::failure(qtTrId("box.noAnswer"));
}

std::optional<QString> Box::language(const QString& text)
{
    if (!LanguageRecognizer::installed())
        return std::nullopt;
    const auto guess = LanguageRecognizer::current().dominant(text);
    // A guess of 0.79 counts as unknown, one of exactly 0.8 is used.
    if (!guess || guess->probability < 0.8)
        return std::nullopt;
    // Only the part before the first hyphen is kept: "pt-BR" gives "pt".
    const QString code = guess->code.section(u'-', 0, 0);
    if (code.isEmpty())
        return std::nullopt;
    return code;
}

// Gives "de → en", or just "→ en" when the source language is not certain enough.
QString Box::pair(const QString& text) const
{
    QStringList parts;
    if (const auto source = language(text))
        parts << *source;
    parts << QStringLiteral("→") << target();
    return parts.join(u' ');
}

int Box::lines(const QString& text)
{
    // Counts separators plus one: an empty text has 1 line, "a\r\nb" has 2, and so has "a\n" with
    // its empty last line.
    int count = 1;
    const QList<uint> scalars = text.toUcs4();
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        if (!isNewline(scalars[i]))
            continue;
        // CR LF is one character, so one separator.
        if (scalars[i] == 0x0D && i + 1 < scalars.size() && scalars[i + 1] == 0x0A)
            ++i;
        ++count;
    }
    return count;
}

QString Box::hunk() const
{
    // A draft of 2 lines and an answer of 3 give "@@ -2 +3 @@" with the untranslated format.
    return fill(qtTrId("@@ -%lld +%lld @@"), {QString::number(lines(text_)), QString::number(lines(answer()))});
}

QString Box::spoken() const
{
    const QString name = qtTrId(isPrompt() ? "box.improve" : "box.translate");
    // fill() does not search inserted text, so a "%@" within the answer is kept as written.
    return fill(qtTrId("%@: %@"), {name, answer()});
}

} // namespace corvane
