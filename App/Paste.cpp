#include "Paste.h"

#include "Await.h"
#include "Platform/Keyboard.h"
#include "Platform/Permission.h"
#include "Platform/Workspace.h"
#include "Shortcuts.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>

namespace corvane {

using namespace std::chrono_literals;
using platform::Keyboard;
using platform::Pasteboard;

namespace {

// These waits never end the operation, and a cancel does not shorten them: a cancelled paste still
// waits for the target to fetch the answer before it restores, and a cancelled wait for the keys
// to come up still polls at its pace instead of spinning.
Task<void> pause(std::chrono::milliseconds duration)
{
    co_await sleepThrough(duration);
}

} // namespace

Paste::Snapshot Paste::held()
{
    return Pasteboard::current().items();
}

void Paste::putBack(const Snapshot& items)
{
    Pasteboard::current().write(items);
}

Paste::Kept Paste::put(const QString& text)
{
    Pasteboard& board = Pasteboard::current();
    Kept kept;
    kept.items = held();
    kept.partial = board.partial();
    kept.text = text;
    const Item item = {{board.plainTextType(), text.toUtf8()}, {QString::fromLatin1(transientType), QByteArray()}};
    board.write({item});
    kept.changeCount = board.changeCount();
    return kept;
}

Task<void> Paste::press(Kept restoring, bool settles)
{
    if (settles)
        co_await pause(120ms);
    Pasteboard& board = Pasteboard::current();
    // Someone copied since our write: the paste key would paste their contents into the target.
    if (board.changeCount() != restoring.changeCount)
        restoring = put(restoring.text);
    // Terminals of the xterm family paste nothing from the clipboard by default, and their Ctrl+V
    // reaches the shell as ^V: offer the clipboard's bytes as the primary selection and press the
    // key that pastes it.
    std::optional<Kept> primary;
    if (frontPasteKey() == terminals::PasteKey::shiftInsert) {
        Kept kept;
        kept.items = board.selectionItems();
        board.writeSelection(board.items());
        kept.changeCount = board.selectionChangeCount();
        primary = std::move(kept);
        Keyboard::current().press(Qt::Key_Insert, Qt::ShiftModifier);
    } else {
        chord(QLatin1Char('v'), Qt::ControlModifier);
    }
    co_await pause(500ms);
    // Contents that could not all be read stay lost to a write-back; the text stays instead.
    if (board.changeCount() == restoring.changeCount && !restoring.partial)
        putBack(restoring.items);
    if (primary && board.selectionChangeCount() == primary->changeCount)
        board.writeSelection(primary->items);
}

terminals::PasteKey Paste::frontPasteKey()
{
    if (!platform::Workspace::installed())
        return terminals::PasteKey::ctrlV;
    const auto front = platform::Workspace::current().front();
    return front ? terminals::pasteKey(*front) : terminals::PasteKey::ctrlV;
}

Task<std::optional<QString>> Paste::copied()
{
    co_await letGo();
    Pasteboard& board = Pasteboard::current();
    const Snapshot before = held();
    const bool whole = !board.partial();
    const qint64 count = board.changeCount();
    chord(QLatin1Char('c'), Qt::ControlModifier);

    std::optional<QString> result;
    const auto deadline = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < deadline) {
        co_await pause(10ms);
        if (board.changeCount() != count) {
            if (auto text = board.string()) {
                result = std::move(text);
                break;
            }
        }
    }
    if (board.changeCount() != count && whole)
        putBack(before);
    co_return result;
}

std::optional<quint16> Paste::key(QChar letter)
{
    return Keyboard::current().key(char32_t(letter.unicode()));
}

void Paste::chord(QChar letter, Qt::KeyboardModifier with)
{
    Keyboard::current().chord(key(letter), char32_t(letter.unicode()), with);
}

Task<bool> Paste::letGo()
{
    constexpr Qt::KeyboardModifiers modifiers = Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier;
    Keyboard& keyboard = Keyboard::current();
    // The hot key's own key too: its passive grab sends every key to us until that key comes up.
    const std::optional<KeyCombo> hotKey = HotKey::lastPressed();
    auto held = [&] { return (keyboard.held() & modifiers) || (hotKey && keyboard.isDown(hotKey->key)); };
    // Under the application, by name, so that the length of the wait can be checked.
    QTimer limit(QCoreApplication::instance());
    limit.setObjectName(QStringLiteral("letGo"));
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    limit.start(1s);
    while (held() && limit.isActive())
        co_await pause(10ms);
    co_return !held();
}

Task<void> Paste::emptyRows(int rows)
{
    for (int row = 0; row < rows; ++row) {
        chord(QLatin1Char('e'), Qt::MetaModifier);
        chord(QLatin1Char('u'), Qt::MetaModifier);
    }
    co_return;
}

void Paste::openPermission()
{
    platform::Permission& permission = platform::Permission::current();
    permission.trusted(true);
    permission.openSettings();
}

} // namespace corvane
