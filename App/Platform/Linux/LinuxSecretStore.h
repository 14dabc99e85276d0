#pragma once

#include "Platform/SecretStore.h"

#include <chrono>
#include <memory>

namespace corvane::platform {

// The Secret Service (gnome-keyring, KWallet, ...) through libsecret, its connection kept for the
// process. Every call runs on one worker thread, in order, so that a store that does not answer
// never blocks the main thread; the caller waits at most `bound` and then counts the store as
// unavailable. A locked collection is unlocked through the service's own prompt, and while the
// prompt is up the callers wait up to `unlockBound` for the user.
class LinuxSecretStore final : public SecretStore {
public:
    explicit LinuxSecretStore(std::chrono::milliseconds bound = std::chrono::seconds(10),
        std::chrono::milliseconds unlockBound = std::chrono::minutes(2));
    ~LinuxSecretStore() override;

    Task<Lookup> find(Item item) override;
    Task<bool> add(Item item, QByteArray secret) override;
    std::optional<QByteArray> randomBytes(int count) override;

    struct Worker;
    struct Waits;

private:
    std::chrono::milliseconds bound_;
    std::chrono::milliseconds unlockBound_;
    std::shared_ptr<Worker> worker_;
    std::shared_ptr<Waits> waits_;
};

} // namespace corvane::platform
