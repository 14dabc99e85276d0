/*
 * Keeps secrets in a map keyed by service and account, and answers through coroutines. `available`
 * governs find and add, while `randomFails` alone governs randomBytes.
 */
#pragma once

// An in-memory secret store whose availability and random source a test switches.

#include "Platform/SecretStore.h"

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QRandomGenerator>

namespace corvane::test {

class FakeSecretStore final : public platform::SecretStore {
public:
    QMap<QPair<QString, QString>, QByteArray> items;
    // False: the store is absent or locked.
    bool available = true;
    bool randomFails = false;
    int finds = 0;
    int adds = 0;

    Task<Lookup> find(Item item) override
    {
        // Counted before the availability check, so attempts on an absent or locked store show up
        // too.
        ++finds;
        if (!available)
            co_return Unavailable{};
        const auto it = items.constFind({item.service, item.account});
        if (it == items.constEnd())
            co_return Missing{};
        co_return *it;
    }
    Task<bool> add(Item item, QByteArray secret) override
    {
        ++adds;
        // An existing entry is never overwritten: a second add for the same service and account
        // returns false and keeps the first secret.
        if (!available || items.contains({item.service, item.account}))
            co_return false;
        items.insert({item.service, item.account}, secret);
        co_return true;
    }
    std::optional<QByteArray> randomBytes(int count) override
    {
        if (randomFails)
            return std::nullopt;
        QByteArray bytes(count, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(QRandomGenerator::global()->bounded(256));
        return bytes;
    }
};

} // namespace corvane::test
