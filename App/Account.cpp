#include "Account.h"

#include "Platform/Bundle.h"

#include "Await.h"

#include <QStringDecoder>
#include <QTimer>

#include <deque>

namespace corvane::Account {

std::optional<platform::SecretStore::Item> item(const QString& name)
{
    const auto identifier = platform::Bundle::current().identifier();
    if (!identifier)
        return std::nullopt;
    return platform::SecretStore::Item{*identifier, name};
}

namespace {

std::optional<QString> utf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// One reading at a time: two first uses at once would both find no item and both add one, and
// the second addition fails. The next in line is handed the turn directly.
struct Turns {
    bool taken = false;
    std::deque<Resolver<void>> waiting;
};

Turns& turns()
{
    static Turns shared;
    return shared;
}

auto takeTurn()
{
    return waitFor<void>([](Resolver<void> granted) {
        Turns& t = turns();
        if (!t.taken) {
            t.taken = true;
            granted();
        } else {
            t.waiting.push_back(granted);
        }
        return std::function<void()>{};
    });
}

void passTurn()
{
    Turns& t = turns();
    while (!t.waiting.empty()) {
        const Resolver<void> next = t.waiting.front();
        t.waiting.pop_front();
        // A waiter that was cancelled meanwhile is skipped.
        if (next.waiting()) {
            next();
            return;
        }
    }
    t.taken = false;
}

struct Turn {
    Turn() = default;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    // Handed on from the event loop, never from inside the frame that is ending.
    ~Turn() { QTimer::singleShot(0, [] { passTurn(); }); }
};

Task<std::optional<QString>> readOrCreate(platform::SecretStore::Item query)
{
    auto& store = platform::SecretStore::current();

    const auto found = co_await store.find(query);
    if (const auto* bytes = std::get_if<QByteArray>(&found))
        co_return utf8(*bytes);
    // A store that is absent or locked makes nothing: an existing item is never overwritten.
    if (!std::holds_alternative<platform::SecretStore::Missing>(found))
        co_return std::nullopt;

    const auto random = store.randomBytes(32);
    if (!random || random->size() != 32)
        co_return std::nullopt;
    // 32 bytes give 43 characters of URL-safe Base64 without padding.
    const QByteArray token = random->toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    if (!co_await store.add(query, token))
        co_return std::nullopt;
    co_return QString::fromLatin1(token);
}

} // namespace

Task<std::optional<QString>> secret()
{
    const auto query = item(QStringLiteral("account"));
    if (!query)
        co_return std::nullopt;
    co_await takeTurn();
    const Turn turn;
    const std::optional<QString> token = co_await readOrCreate(*query);
    co_return token;
}

} // namespace corvane::Account
