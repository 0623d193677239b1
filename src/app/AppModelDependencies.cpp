/*
 * Collects the shared services by pointer and builds the presence and sleep backends, whose
 * ownership travels inside the returned struct.
 */
#include "app/AppModel.h"

#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "platform/DesktopPresence.h"
#include "platform/LogindSleepInhibitor.h"
#include "platform/NetworkMonitor.h"
#include "platform/SecureRandom.h"
#include "service/APIClient.h"

AppModel::Dependencies AppModel::Dependencies::forApp()
{
    Dependencies deps;
    deps.api = APIClient::shared(); // the keyring-backed session
    deps.audio = AudioSystem::shared();
    deps.clock = Clock::system();
    deps.network = NetworkMonitor::system();
    deps.random = SecureRandom::system();

    auto presence = std::make_unique<DesktopPresence>(DesktopPresence::desktopSources(), deps.clock);
    // Taken before the move empties `presence`; the object itself stays put, so the pointer holds
    // while `owned` does.
    deps.presence = presence.get();
    deps.owned.push_back(std::move(presence));

    auto inhibitor = std::make_unique<LogindSleepInhibitor>();
    deps.sleepInhibitor = inhibitor.get();
    deps.owned.push_back(std::move(inhibitor));

    deps.permissions = Permissions::Backend::forApp(deps.audio);
    // `recordingsRoot`, `timeZone` and `updater` keep their defaults.
    return deps;
}
