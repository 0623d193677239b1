#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

// Where the refresh token lives between runs. The service client is its only
// user; tests give the client an in-memory store.
class TokenStore
{
public:
    enum class Status {
        ok,          // read: a token was found; save: written or removed
        notFound,    // read: there is no stored token
        unavailable, // the keyring could not be reached or refused the call
    };

    struct ReadResult
    {
        Status status = Status::notFound;
        std::optional<QString> token;
    };

    virtual ~TokenStore() = default;

    virtual QCoro::Task<ReadResult> read() = 0;
    // Saving nothing removes the stored token.
    virtual QCoro::Task<Status> save(std::optional<QString> token) = 0;

    // `handler` runs whenever a store that was unavailable may have come back
    // (the keyring was unlocked). Stores that cannot tell never call it.
    virtual void onMayBeAvailable(std::function<void()> handler) { (void)handler; }
};
