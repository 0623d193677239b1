#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "StandinMeetings.h"
#include "StandinService.h"
#include "accounts/AuthStore.h"
#include "accounts/CalendarStore.h"
#include "platform/SecureRandom.h"
#include "platform/UserDefaults.h"
#include "service/APIClient.h"
#include "service/HttpConnection.h"
#include "support/FakeNetworkMonitor.h"
#include "support/ManualClock.h"
#include "support/MemoryTokenStore.h"
#include "support/TaskOutcome.h"
#include "support/TestProxy.h"
#include "uploads/ChunkData.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"

// On a network that reaches the service only through a proxy. The stand-in
// service is known to the app by a name under .test that only the proxy maps
// to it (loopback addresses never go through a proxy): whatever succeeds here
// went through the proxy process.
TEST(ThroughProxy, SignInCalendarsAndAnUploadPassGoThroughTheSystemsProxy)
{
    HttpConnection::useSystemProxies();
    UserDefaults::remove(QStringLiteral("cachedUser"));
    StandinService standin;
    ASSERT_TRUE(standin.listen());
    standin.addUser(
        {.id = "u1", .email = "ada@example.com", .username = "ada", .displayName = "Ada", .password = "secret-1"});
    const QString name = QStringLiteral("service.test:%1").arg(standin.baseURL().port());
    TestProxy proxy({QStringLiteral("--map"), name + QStringLiteral("=127.0.0.1:%1").arg(standin.baseURL().port())});
    ASSERT_NE(proxy.port(), 0);
    ProxyEnvironment environment(proxy.address());

    // This clock is never advanced, so a positive sleep on it would not end; the steps have to
    // succeed without waiting for a timed retry.
    ManualClock clock;
    // The client gets the mapped name, not standin.baseURL(), which is what makes its requests
    // need the proxy.
    APIClient client(QUrl(QStringLiteral("http://") + name), std::make_shared<MemoryTokenStore>(), Transport{}, &clock);
    AuthStore auth(&client, &clock, SecureRandom::system());
    const auto signIn = awaitTask(auth.signIn(QStringLiteral("ada"), QStringLiteral("secret-1")));
    ASSERT_TRUE(signIn.ok()) << signIn.errorText();
    EXPECT_EQ(auth.phaseKind(), AuthStore::PhaseKind::SignedIn);

    CalendarStore calendars(&client, &clock, SecureRandom::system(), QTimeZone::utc());
    calendars.setUser(QStringLiteral("u1"));
    const auto refresh = awaitTask(calendars.refreshAndWait());
    ASSERT_TRUE(refresh.ok()) << refresh.errorText();
    EXPECT_TRUE(calendars.providers().has_value()); // the service's answer came

    QTemporaryDir root;
    FakeNetworkMonitor network;
    UploadQueue queue(UploadQueue::Options{.root = root.path(), .api = &client, .monitor = &network, .clock = &clock});
    QCoreApplication::processEvents();
    queue.setUserId(QStringLiteral("u1"));
    const LocalRecording recording =
        queue.begin(QStringLiteral("auto"), QStringLiteral("u1"), std::nullopt, std::nullopt);
    ASSERT_TRUE(
        writeFile(RecordingFolder::path(root.path(), recording.id) + QStringLiteral("/") + ChunkFile::fileName(0, 0),
                  adtsFrames(3)));
    queue.finish(recording.id, 10000);
    // Waits in real time, up to 10 seconds, with the event loop running, because the upload uses
    // real connections while the manual clock stands still.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.lastFinalized().has_value(); }, 10000));
    const auto *meeting = standin.part<StandinMeetings>().find(queue.lastFinalized()->meetingId);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->chunks.value({0, 0}), adtsFrames(3));

    const QStringList requests = proxy.requests();
    const auto went = [&](const QString &start) {
        return std::any_of(requests.begin(), requests.end(), [&](const QString &r) { return r.startsWith(start); });
    };
    const QString base = QStringLiteral(" http://") + name;
    EXPECT_TRUE(went(QStringLiteral("POST") + base + QStringLiteral("/v1/auth/login")))
        << requests.join(u'\n').toStdString();
    EXPECT_TRUE(went(QStringLiteral("GET") + base + QStringLiteral("/v1/calendar")))
        << requests.join(u'\n').toStdString();
    EXPECT_TRUE(went(QStringLiteral("PUT") + base + QStringLiteral("/v1/meetings/")))
        << requests.join(u'\n').toStdString();
}
