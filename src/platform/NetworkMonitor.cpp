#include "platform/NetworkMonitor.h"

#include <QLoggingCategory>
#include <QNetworkInformation>

#include "platform/PlatformLog.h"

namespace {

class SystemNetworkMonitor final : public NetworkMonitor
{
public:
    SystemNetworkMonitor()
    {
        // Without a backend (no NetworkManager on this machine) nothing is known, and
        // nothing known must not hold uploads back: the path then counts as usable.
        if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
            qCInfo(lcNetwork) << "no network information backend; assuming a usable network";
            return;
        }
        m_info = QNetworkInformation::instance();
        qCInfo(lcNetwork) << "network information from" << m_info->backendName();
        connect(m_info, &QNetworkInformation::reachabilityChanged, this, [this] { Q_EMIT pathChanged(current()); });
        connect(m_info, &QNetworkInformation::isMeteredChanged, this, [this] { Q_EMIT pathChanged(current()); });
    }

    Path current() const override
    {
        if (!m_info)
            return {};
        // Only a known disconnection counts as offline: "unknown", "local" and "site"
        // may still reach the service (a proxy, a captive network being passed).
        const bool satisfied = m_info->reachability() != QNetworkInformation::Reachability::Disconnected;
        const bool metered = m_info->supports(QNetworkInformation::Feature::Metered) && m_info->isMetered();
        return {satisfied, metered};
    }

private:
    QNetworkInformation *m_info = nullptr;
};

}

NetworkMonitor *NetworkMonitor::system()
{
    static SystemNetworkMonitor *monitor = new SystemNetworkMonitor;
    return monitor;
}
