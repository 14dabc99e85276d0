#pragma once

#include "Platform.h"
#include "Task.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace corvane::platform {

// The user's store of per-application secrets, addressed by service and account name, and the
// system's secure random source that secrets are made from.
class SecretStore : public Installed<SecretStore> {
public:
    struct Item {
        QString service;
        QString account;
    };
    // No such item: the store answered and holds none. Distinct from Unavailable, where the store
    // is absent, locked, refused or did not answer in time, and nothing may be created.
    struct Missing {};
    struct Unavailable {};
    using Lookup = std::variant<QByteArray, Missing, Unavailable>;

    virtual ~SecretStore() = default;

    virtual Task<Lookup> find(Item item) = 0;
    // Stores the secret only when no such item exists; false when it exists or the store fails.
    virtual Task<bool> add(Item item, QByteArray secret) = 0;
    // Bytes from the system's secure random source; none when it fails.
    virtual std::optional<QByteArray> randomBytes(int count) = 0;
};

} // namespace corvane::platform
