/*
 * Captures the signed-in user's id and the client's session generation as one value, which a later
 * capture must equal in both parts.
 */
#include "app/WaitContext.h"

#include "accounts/AuthStore.h"
#include "service/APIClient.h"

WaitContext WaitContext::now(const AuthStore &auth, const APIClient &api)
{
    const auto &user = auth.phase().user();
    return {user ? std::optional(user->id) : std::nullopt, api.sessionGeneration()};
}

bool WaitContext::stillHolds(const AuthStore &auth, const APIClient &api) const
{
    const WaitContext current = now(auth, api);
    // Two captures without a user also match, provided the generation is the same.
    return current.userId == userId && current.sessionGeneration == sessionGeneration;
}
