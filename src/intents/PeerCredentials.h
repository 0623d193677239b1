#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QString>
#include <memory>
#include <optional>

// Who is calling over the bus, as the bus daemon knows it (a peer cannot
// claim a uid of its own choosing there). Tests stand in for the daemon.
class PeerCredentials
{
public:
    virtual ~PeerCredentials() = default;
    // The Unix user of the connection with that unique name; none when the
    // daemon cannot say (the peer is gone, or the daemon refuses).
    virtual QCoro::Task<std::optional<uint>> unixUser(QDBusConnection bus, QString sender) = 0;

    // Asks the bus daemon (org.freedesktop.DBus.GetConnectionUnixUser).
    static std::shared_ptr<PeerCredentials> busDaemon();
};
