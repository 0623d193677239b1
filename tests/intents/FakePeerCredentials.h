#pragma once

#include "intents/PeerCredentials.h"

// Stands in for the bus daemon's answer about who is calling, for callers of
// another user, which cannot be started here.
class FakePeerCredentials final : public PeerCredentials
{
public:
    std::optional<uint> uid;
    QStringList asked; // the senders asked about

    QCoro::Task<std::optional<uint>> unixUser(QDBusConnection, QString sender) override
    {
        asked.append(sender);
        co_return uid;
    }
};
