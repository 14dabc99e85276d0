#pragma once

// The per-installation account token: a random secret made on first use, kept in the user's
// secret store and sent with every relay request. It is never shown, logged or written elsewhere.

#include "Platform/SecretStore.h"
#include "Task.h"

#include <QString>

#include <optional>

namespace corvane::Account {

// The store item of that name under this application's identifier; none without an identifier.
std::optional<platform::SecretStore::Item> item(const QString& name);

// The token, creating and storing it when the store holds none; none on any failure. Read afresh
// on every call: nothing caches it.
Task<std::optional<QString>> secret();

} // namespace corvane::Account
