#pragma once

#include <QTemporaryDir>
#include <memory>

#include "app/AppModel.h"
#include "service/APIClient.h"
#include "support/FakeAudioSystem.h"
#include "support/FakeNetworkMonitor.h"
#include "support/FakeSleepInhibitor.h"
#include "support/FakeUserPresence.h"
#include "support/ManualClock.h"
#include "support/MemoryTokenStore.h"

// A coordinator for view tests: every backend is a double (no service is
// reachable, the sound server holds nothing, time stands still unless the
// test moves `clock`), so it settles signed out at once. Tests that need the
// service or the sound daemon build their own (tests/app/AppFixture.h).
class TestAppModel
{
public:
    TestAppModel()
    {
        AppModel::Dependencies deps;
        deps.api = &api;
        deps.audio = &audio;
        deps.clock = &clock;
        deps.presence = &presence;
        deps.sleepInhibitor = &inhibitor;
        deps.network = &network;
        deps.recordingsRoot = root.path();
        deps.permissions.hasInput = [] { return true; };
        deps.permissions.probeMicrophone = []() -> QCoro::Task<Permissions::Probe> {
            co_return Permissions::Probe::opened;
        };
        deps.permissions.probeMeetingAudio = []() -> QCoro::Task<bool> { co_return true; };
        deps.permissions.openSoundSettings = [] { return false; };
        model = std::make_unique<AppModel>(std::move(deps));
    }
    ~TestAppModel() { model.reset(); }

    AppModel *operator->() const { return model.get(); }
    AppModel &operator*() const { return *model; }
    AppModel *get() const { return model.get(); }

    QTemporaryDir root;
    ManualClock clock;
    FakeAudioSystem audio;
    FakeUserPresence presence;
    FakeSleepInhibitor inhibitor;
    FakeNetworkMonitor network{NetworkMonitor::Path{false, false}};
    APIClient api{QUrl(QStringLiteral("http://127.0.0.1:9")), std::make_shared<MemoryTokenStore>(), Transport{},
                  &clock};
    std::unique_ptr<AppModel> model;
};
