#include "Paste.h"

#include "Await.h"
#include "Platform/Keyboard.h"
#include "Platform/Permission.h"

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
    const Item item = {{board.plainTextType(), text.toUtf8()}, {QString::fromLatin1(transientType), QByteArray()}};
    board.write({item});
    kept.changeCount = board.changeCount();
    return kept;
}

Task<void> Paste::press(Kept restoring, bool settles)
{
    if (settles)
        co_await pause(120ms);
    chord(QLatin1Char('v'), Qt::ControlModifier);
    co_await pause(500ms);
    if (Pasteboard::current().changeCount() == restoring.changeCount)
        putBack(restoring.items);
}

Task<std::optional<QString>> Paste::copied()
{
    co_await letGo();
    Pasteboard& board = Pasteboard::current();
    const Snapshot before = held();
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
    if (board.changeCount() != count)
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
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while ((keyboard.held() & modifiers) && std::chrono::steady_clock::now() < deadline)
        co_await pause(10ms);
    co_return !(keyboard.held() & modifiers);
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
