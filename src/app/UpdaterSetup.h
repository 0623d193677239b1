#pragma once

#include <functional>

#include "app/AppModel.h"

class Updater;

// How the app builds its update controller around the coordinator.
namespace UpdaterSetup {

// Makes the updater (the AppImage backend, the coordinator's clock and
// presence), follows the machine's wakes, and puts it into the coordinator's
// dependencies, which keep it alive.
Updater *addTo(AppModel::Dependencies &deps);

// Hands the updater the coordinator's hold and a restart that asks the app to
// quit (`quit`: the app's own, careful quit) and then starts the new file in
// its place (AppRestart), and starts it.
void start(AppModel &model, std::function<void()> quit);

}
