/*
 * The updater is wired in two steps: addTo() builds it into the model's dependencies, and start()
 * later fetches it from the model, gives it its callbacks and sets it running.
 */
#include "app/UpdaterSetup.h"

#include <QPointer>

#include "app/Updater.h"
#include "platform/AppImageUpdates.h"
#include "platform/AppRestart.h"
#include "platform/SleepInhibitor.h"

namespace UpdaterSetup {

Updater *addTo(AppModel::Dependencies &deps)
{
    auto backend = std::make_unique<AppImageUpdates>(AppImageUpdates::Config::forApp());
    Updater::Dependencies updaterDeps;
    // The raw pointer stays good after the unique_ptr moves into deps.owned, since the object
    // itself does not move.
    updaterDeps.backend = backend.get();
    updaterDeps.clock = deps.clock;
    updaterDeps.presence = deps.presence;
    auto updater = std::make_unique<Updater>(std::move(updaterDeps));
    if (deps.sleepInhibitor)
        QObject::connect(deps.sleepInhibitor, &SleepInhibitor::machineWoke, updater.get(), &Updater::machineDidWake);
    Updater *made = updater.get();
    deps.updater = made;
    // Owned objects go first to last: the updater before the backend it uses.
    deps.owned.push_back(std::move(updater));
    deps.owned.push_back(std::move(backend));
    return made;
}

void start(AppModel &model, std::function<void()> quit)
{
    Updater *updater = model.updater();
    if (!updater)
        return;
    // Held through a QPointer, so a model that is already gone reads as "no hold" instead of being
    // touched.
    updater->setHold(
        [m = QPointer<AppModel>(&model)]() -> std::optional<UpdateHold> { return m ? m->updateHold() : std::nullopt; });
    updater->setRestart([quit = std::move(quit)](const QString &appFile) {
        // The restart is requested before quit(), which may begin to end the process.
        AppRestart::request(appFile);
        quit();
    });
    updater->start();
}

}
