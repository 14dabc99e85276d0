#include "Account.h"

#include "Platform/Bundle.h"

#include <QStringDecoder>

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

} // namespace

Task<std::optional<QString>> secret()
{
    const auto query = item(QStringLiteral("account"));
    if (!query)
        co_return std::nullopt;
    auto& store = platform::SecretStore::current();

    const auto found = co_await store.find(*query);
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
    if (!co_await store.add(*query, token))
        co_return std::nullopt;
    co_return QString::fromLatin1(token);
}

} // namespace corvane::Account
