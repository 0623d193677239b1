#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/LogindSleepInhibitor.h"

namespace {

// logind's manager as far as inhibitors go: each Inhibit hands out the write end
// of a fresh pipe and keeps the read end, which sees end-of-file once every copy
// of the write end, the caller's included, has been closed.
class FakeLogind : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override
    {
        for (int fd : readEnds)
            ::close(fd);
    }

    QStringList lastArguments;
    // The index is the lock's number, as released() takes it. The ends stay open until
    // destruction, so a released lock can still be asked about.
    std::vector<int> readEnds;
    bool holdReplies = false;
    QList<QDBusMessage> heldCalls;

    // Sends the answers held back so far.
    void answerHeldCalls()
    {
        // The list is emptied before anything is sent, so no call is answered twice. Each lock is
        // made here and not when the call came in, so a held call has no number until now. The
        // connection is looked up by name, which must match fakeConnection.
        for (const QDBusMessage &call : std::exchange(heldCalls, {}))
            QDBusConnection(QStringLiteral("fake-logind")).send(call.createReply(QVariant::fromValue(newLock())));
    }

    // Whether every holder of the given lock has let go of it.
    bool released(std::size_t lock) const
    {
        // A timeout of 0 makes this a look without waiting. Nobody writes into the pipe, so
        // readable can only mean end-of-file. A number not handed out yet makes at() throw.
        pollfd p{readEnds.at(lock), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN));
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        lastArguments = {what, who, why, mode};
        if (holdReplies) {
            // QtDBus then sends no reply of its own and ignores the returned value. The message
            // has to be kept, as message() is valid only during the call and the later reply is
            // built from it.
            setDelayedReply(true);
            heldCalls << message();
            return {};
        }
        return newLock();
    }

private:
    QDBusUnixFileDescriptor newLock()
    {
        int ends[2];
        // Close-on-exec keeps a child process from inheriting an end; an inherited write end would
        // make the lock look held for as long as the child lives.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        readEnds.push_back(ends[0]);
        // The original must be closed below, or this process would hold the write end itself and
        // released() could not become true.
        QDBusUnixFileDescriptor lock(ends[1]); // keeps its own duplicate
        ::close(ends[1]);
        return lock;
    }
};

// Counts arrivals of a bus signal. It is a QObject with a slot because QDBusConnection::connect()
// takes its receiver that way.
class Marker : public QObject
{
    Q_OBJECT
public:
    int count = 0;
public Q_SLOTS:
    void seen() { ++count; }
};

const QString fakeConnection = QStringLiteral("fake-logind");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

class SleepInhibitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "runs inside the fixtures' session bus";
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, fakeConnection));
        ASSERT_TRUE(bus->registerService(QStringLiteral("org.freedesktop.login1")));
        ASSERT_TRUE(bus->registerObject(managerPath, &logind, QDBusConnection::ExportAllSlots));
    }
    void TearDown() override
    {
        // A connection closes only when no handle refers to it any more, so the handle goes first.
        // Closing gives the service name back for the next test's SetUp().
        bus.reset();
        QDBusConnection::disconnectFromBus(fakeConnection);
    }

    void sendPrepareForSleep(QDBusConnection from, bool goingToSleep)
    {
        auto signal = QDBusMessage::createSignal(managerPath, managerInterface, QStringLiteral("PrepareForSleep"));
        signal << goingToSleep;
        ASSERT_TRUE(from.send(signal));
    }

    std::unique_ptr<QDBusConnection> bus;
    FakeLogind logind;
};

}

TEST_F(SleepInhibitorTest, HoldsLogindsLockWhileRecordingAndClosesItAtTheEnd)
{
    // The system bus is absent here: logind's stand-in lives on the session bus.
    LogindSleepInhibitor inhibitor(QDBusConnection::sessionBus());
    inhibitor.acquire();
    // isHeld() tells what was asked for and is true at once; holdsLock() turns true only when the
    // descriptor has arrived.
    EXPECT_TRUE(inhibitor.isHeld());
    ASSERT_TRUE(QTest::qWaitFor([&] { return inhibitor.holdsLock(); }, 5000));
    EXPECT_EQ(logind.lastArguments, (QStringList{"sleep:idle", "Brevanto", "Recording a meeting", "block"}));
    EXPECT_FALSE(logind.released(0));

    inhibitor.acquire(); // already held: no second lock
    inhibitor.release();
    EXPECT_FALSE(inhibitor.isHeld());
    EXPECT_FALSE(inhibitor.holdsLock());
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.released(0); }, 5000));
    // Still one pipe, so the second acquire() above did not ask for another lock.
    EXPECT_EQ(logind.readEnds.size(), 1u);

    // A second recording takes a new lock; dropping the inhibitor lets go of it too.
    {
        LogindSleepInhibitor another(QDBusConnection::sessionBus());
        another.acquire();
        ASSERT_TRUE(QTest::qWaitFor([&] { return another.holdsLock(); }, 5000));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.released(1); }, 5000));
}

TEST_F(SleepInhibitorTest, ALockArrivingAfterTheRecordingEndedIsDropped)
{
    logind.holdReplies = true;
    LogindSleepInhibitor inhibitor(QDBusConnection::sessionBus());
    QSignalSpy locks(&inhibitor, &LogindSleepInhibitor::holdsLockChanged);
    inhibitor.acquire();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !logind.heldCalls.isEmpty(); }, 5000));
    inhibitor.release();
    logind.answerHeldCalls();

    EXPECT_TRUE(QTest::qWaitFor([&] { return logind.released(0); }, 5000));
    EXPECT_FALSE(inhibitor.holdsLock());
    // A late lock is dropped without a signal, as holdsLock() was false before and stays so.
    EXPECT_TRUE(locks.isEmpty());
}

TEST_F(SleepInhibitorTest, WithoutLogindItDoesNothingAndSaysSoOnce)
{
    // Static because a message handler is a plain function and its lambda can capture nothing. It
    // is set to 0 separately so that a repeated run in the same process starts afresh.
    static int reports = 0;
    reports = 0;
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
        if (QByteArray(context.category) == "brevanto.platform.power" && text.contains(QLatin1String("not available")))
            ++reports;
    });
    {
        // A name no connection was opened under gives an unconnected QDBusConnection. Two rounds
        // of acquire and release must produce one report between them.
        LogindSleepInhibitor inhibitor(QDBusConnection(QStringLiteral("no-such-bus")));
        for (int i = 0; i < 2; ++i) {
            inhibitor.acquire();
            QCoreApplication::processEvents();
            EXPECT_TRUE(inhibitor.isHeld());
            EXPECT_FALSE(inhibitor.holdsLock());
            inhibitor.release();
        }
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(reports, 1);
}

TEST_F(SleepInhibitorTest, TellsWhenTheMachineWokeButOnlyLogindMaySay)
{
    LogindSleepInhibitor inhibitor(QDBusConnection::sessionBus());
    QSignalSpy woke(&inhibitor, &SleepInhibitor::machineWoke);

    // Another peer on the bus claiming a wake is not believed. Its marker signal,
    // sent after the claim on the same connection, arrives after it.
    const QString impostorName = QStringLiteral("impostor");
    {
        QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, impostorName);
        Marker marker;
        // Listens to the impostor's unique bus name, so only its own marker counts. The bus keeps
        // the order of one sender's messages, so once the marker is here the false claim has been
        // delivered too.
        ASSERT_TRUE(QDBusConnection::sessionBus().connect(impostor.baseService(), QStringLiteral("/marker"),
                                                          QStringLiteral("test.Marker"), QStringLiteral("Marker"),
                                                          &marker, SLOT(seen())));
        sendPrepareForSleep(impostor, false);
        impostor.send(QDBusMessage::createSignal(QStringLiteral("/marker"), QStringLiteral("test.Marker"),
                                                 QStringLiteral("Marker")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return marker.count > 0; }, 5000));
    }
    QDBusConnection::disconnectFromBus(impostorName);
    EXPECT_TRUE(woke.isEmpty());

    // True announces sleep and false the waking. Only the second may count, hence one signal for
    // the two messages.
    sendPrepareForSleep(*bus, true);
    sendPrepareForSleep(*bus, false);
    ASSERT_TRUE(woke.wait(5000));
    EXPECT_EQ(woke.size(), 1);
}

#include "SleepInhibitorTest.moc"
