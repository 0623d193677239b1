#pragma once

#include <QString>
#include <QUuid>
#include <optional>

class APIClient;
class AuthStore;

// Who a wait started for: whatever ends the wait acts afterwards only while the
// same user is signed in within the same session.
struct WaitContext
{
    std::optional<QString> userId;
    QUuid sessionGeneration;

    // The user and the session of this moment.
    static WaitContext now(const AuthStore &auth, const APIClient &api);
    bool stillHolds(const AuthStore &auth, const APIClient &api) const;
};
