#pragma once

#include "service/TokenStore.h"

// A token store in memory, for tests of the client and the session; it can
// play a keyring that cannot be reached.
class MemoryTokenStore final : public TokenStore
{
public:
    std::optional<QString> token;
    bool unavailable = false;
    QList<std::optional<QString>> saves;  // every save, in order
    std::function<void()> mayBeAvailable; // what the client runs when the keyring opens

    QCoro::Task<ReadResult> read() override
    {
        if (unavailable)
            co_return ReadResult{Status::unavailable, std::nullopt};
        co_return ReadResult{token ? Status::ok : Status::notFound, token};
    }

    QCoro::Task<Status> save(std::optional<QString> value) override
    {
        saves.append(value);
        if (unavailable)
            co_return Status::unavailable;
        token = std::move(value);
        co_return Status::ok;
    }

    void onMayBeAvailable(std::function<void()> handler) override { mayBeAvailable = std::move(handler); }

    // Plays the keyring being unlocked.
    void unlock()
    {
        unavailable = false;
        if (mayBeAvailable)
            mayBeAvailable();
    }
};
