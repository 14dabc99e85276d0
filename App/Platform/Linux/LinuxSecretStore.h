#pragma once

#include "Platform/SecretStore.h"

#include <chrono>
#include <memory>

namespace corvane::platform {

// The Secret Service (gnome-keyring, KWallet, ...) through libsecret. Every call runs on one
// worker thread, in order, so that a store that does not answer never blocks the main thread;
// the caller waits at most `bound` and then counts the store as unavailable.
class LinuxSecretStore final : public SecretStore {
public:
    explicit LinuxSecretStore(std::chrono::milliseconds bound = std::chrono::seconds(10));
    ~LinuxSecretStore() override;

    Task<Lookup> find(Item item) override;
    Task<bool> add(Item item, QByteArray secret) override;
    std::optional<QByteArray> randomBytes(int count) override;

    struct Worker;

private:
    std::chrono::milliseconds bound_;
    std::shared_ptr<Worker> worker_;
};

} // namespace corvane::platform
