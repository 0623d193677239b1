#pragma once

#include "service/TokenStore.h"

// A token store in memory, for tests of the client and the session; it can
// play a keyring that cannot be reached.
class MemoryTokenStore final : public TokenStore
{
public:
    std::optional<QString> token;
    bool unavailable = false;
    QList<std::optional<QString>> saves; // every save, in order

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
};
