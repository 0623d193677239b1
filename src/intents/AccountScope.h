#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>
#include <optional>

#include "service/AccountRecords.h"

class APIClient;

// The account an automation call works for. Identifiers handed out carry the
// account ("<user id>/<item id>"), because callers keep them across a sign-out
// and a sign-in with someone else; every call first asks the service who is
// signed in and then reads back only identifiers of that account.
//
// The scope remembers the session generation it was confirmed under. The call
// confirms it again before each later request and before it answers, so data
// of one account is never labelled with another account's id.
class AccountScope
{
public:
    // Asks the service who is signed in ("/v1/auth/me"). Fails with the
    // client's own error when nobody is, and with accountChanged when the
    // session changed around the request.
    static QCoro::Task<AccountScope> confirm(APIClient &api);

    const User &user() const { return m_user; }
    const QString &userId() const { return m_user.id; }
    QUuid generation() const { return m_generation; }

    // Throws accountChanged unless the session is still the confirmed one.
    void ensureUnchanged() const;
    bool unchanged() const;

    APIClient &api() const { return *m_api; }

private:
    AccountScope(APIClient *api, User user, QUuid generation);

    APIClient *m_api;
    User m_user;
    QUuid m_generation;
};

// "<user id>/<piece>".
QString scopedIdentifier(const QString &userId, const QString &piece);

// The id after "<userId>/" when the identifier is exactly that user's id, one
// "/" and a UUID in its standard text form (either case, returned as written).
// Anything else (another account, extra or empty pieces, "mine") gives none.
std::optional<QString> ownScopedId(const QString &identifier, const QString &userId);

// Whether the identifier has the form of those handed out: a user id, one "/"
// and a UUID. Only the form: whose it is, ownScopedId() tells.
bool isScopedIdentifier(const QString &identifier);

// The action item's id when the identifier is one of the user's action items.
inline std::optional<QString> ownActionItemId(const QString &identifier, const QString &userId)
{
    return ownScopedId(identifier, userId);
}

// 8-4-4-4-12 hexadecimal digits, upper or lower case, nothing around them.
bool isUuidText(const QString &text);
