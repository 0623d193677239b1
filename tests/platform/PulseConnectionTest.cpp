#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/PulseConnection.h"

using namespace std::chrono;

namespace {

constexpr int rate = 48000;
constexpr std::size_t frameBytes = sizeof(float);
constexpr auto reportInterval = milliseconds(100);

// A mono capture of a source fed by a null sink (it delivers silence all the time),
// counted on the connection's thread.
struct Capture
{
    pa_stream *stream = nullptr;
    std::atomic<pid_t> thread{0};
    std::atomic<int> reads{0};
    std::atomic<qint64> frames{0};
    steady_clock::time_point lastAsked;

    static void onRead(pa_stream *s, size_t, void *data)
    {
        auto *self = static_cast<Capture *>(data);
        self->thread = gettid();
        ++self->reads;
        // Asked as CaptureClock asks: ten times a second, as a fragment arrives.
        const auto now = steady_clock::now();
        if (now - self->lastAsked >= reportInterval) {
            if (PulseConnection::readingAsItArrives()) {
                if (pa_operation *op = pa_stream_update_timing_info(s, nullptr, nullptr))
                    pa_operation_unref(op);
                self->lastAsked = now;
            } else {
                PulseConnection::readNextAsItArrives();
            }
        }
        const void *bytes = nullptr;
        std::size_t n = 0;
        while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &bytes, &n) == 0 && n > 0) {
            self->frames += qint64(n / frameBytes);
            pa_stream_drop(s);
        }
    }

    // Asks for small fragments: the server then sends a packet every ~10 ms.
    bool start(const PulseConnection &c, int fragmentMs, const char *device = "speaker.monitor")
    {
        PulseConnection::Lock lock(c);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
        stream = pa_stream_new(c.context(), "test capture", &spec, nullptr);
        if (!stream)
            return false;
        pa_stream_set_read_callback(stream, &Capture::onRead, this);
        pa_stream_set_state_callback(
            stream, [](pa_stream *, void *data) { static_cast<const PulseConnection *>(data)->signal(); },
            const_cast<PulseConnection *>(&c));
        pa_buffer_attr attr{};
        attr.maxlength = UINT32_MAX;
        attr.fragsize = uint32_t(frameBytes * rate * fragmentMs / 1000);
        attr.tlength = attr.prebuf = attr.minreq = UINT32_MAX;
        if (pa_stream_connect_record(stream, device, &attr, captureStreamFlags(false)) < 0)
            return false;
        while (PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) && pa_stream_get_state(stream) != PA_STREAM_READY)
            c.wait();
        return pa_stream_get_state(stream) == PA_STREAM_READY;
    }

    void stop(const PulseConnection &c)
    {
        PulseConnection::Lock lock(c);
        if (!stream)
            return;
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
};

// How often a thread of this process has gone to sleep so far.
qint64 wakeupsOf(pid_t thread)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(thread));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

bool onPulseAudio()
{
    return qEnvironmentVariable("BREVANTO_SOUND_SERVER", QStringLiteral("pulseaudio")) == QLatin1String("pulseaudio");
}

}

// PulseAudio sends a packet per ~10 ms: the thread reads several at each wakeup and
// the samples keep pace with the clock. PipeWire dates its reports when it answers:
// there the thread reads each packet as it comes.
TEST(PulseConnection, GathersPacketsOnPulseAudioWithoutFallingBehind)
{
    PulseConnection c("test-capture");
    ASSERT_FALSE(c.connect(QStringLiteral("test")));
    EXPECT_EQ(c.gathers(), onPulseAudio());
    Capture capture;
    ASSERT_TRUE(capture.start(c, 10, "mic"));
    // Timed from half a second in: a remapped source's first packets come in a
    // burst or late while the server sets the stream up, which says nothing of
    // whether the thread keeps pace.
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.frames >= rate / 2; }, 5000));

    const qint64 wakeupsBefore = wakeupsOf(capture.thread);
    const int readsBefore = capture.reads;
    const qint64 framesBefore = capture.frames;
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.frames - framesBefore >= 3 * rate; }, 10000));
    const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
    const double wakeups = double(wakeupsOf(capture.thread) - wakeupsBefore) / seconds;
    const double reads = double(capture.reads - readsBefore) / seconds;
    capture.stop(c);

    if (c.gathers()) {
        // A wakeup per gathering, and per report one for the fragment it is asked of
        // and one for its answer.
        const double expected =
            1000.0 / double(PulseConnection::defaultGatherTime.count()) + 2 * 1000.0 / double(reportInterval.count());
        EXPECT_LE(wakeups, 1.5 * expected);
        EXPECT_GE(reads, 2 * wakeups) << "the server sent too few packets for the test to tell";
    }
    // Three seconds of audio took about three seconds to come.
    EXPECT_GE(3.0 / seconds, 0.9);
}

// Another thread's requests go out and are answered at once, and a stop ends at once,
// while the connection's thread lets packets gather (here for longer than the test
// may take).
TEST(PulseConnection, ServesOtherThreadsAtOnceWhilePacketsGather)
{
    constexpr auto gather = seconds(60);
    auto c = std::make_unique<PulseConnection>("test-hold", gather);
    ASSERT_FALSE(c->connect(QStringLiteral("test")));
    EXPECT_EQ(c->gathers(), onPulseAudio());
    Capture capture;
    ASSERT_TRUE(capture.start(*c, 10));
    // Each step starts once the thread has read what came and sits out its gathering.
    const auto untilGathering = [&] {
        if (!c->gathers())
            return;
        int reads = -1;
        while (capture.reads == 0 || capture.reads != reads) {
            reads = capture.reads;
            QTest::qWait(100);
        }
    };
    QElapsedTimer step;
    const qint64 prompt = duration_cast<milliseconds>(gather).count() / 3;

    // Waited for.
    untilGathering();
    step.start();
    {
        PulseConnection::Lock lock(*c);
        struct Answer
        {
            const PulseConnection *connection;
            bool answered = false;
        } answer{c.get()};
        c->await(pa_context_get_server_info(
            c->context(),
            [](pa_context *, const pa_server_info *, void *data) {
                auto *a = static_cast<Answer *>(data);
                a->answered = true;
                a->connection->signal();
            },
            &answer));
        EXPECT_TRUE(answer.answered);
    }
    EXPECT_LT(step.elapsed(), prompt);

    // Not waited for: it reaches the server at once, as another client sees.
    PulseConnection observer("test-observer");
    ASSERT_FALSE(observer.connect(QStringLiteral("test")));
    const auto nameOnServer = [&](uint32_t index) {
        PulseConnection::Lock lock(observer);
        struct Name
        {
            const PulseConnection *connection;
            QByteArray name;
        } name{&observer, {}};
        observer.await(pa_context_get_source_output_info(
            observer.context(), index,
            [](pa_context *, const pa_source_output_info *i, int eol, void *data) {
                auto *n = static_cast<Name *>(data);
                if (eol == 0 && i && i->name)
                    n->name = i->name;
                if (eol != 0)
                    n->connection->signal();
            },
            &name));
        return name.name;
    };
    untilGathering();
    step.start();
    uint32_t index = PA_INVALID_INDEX;
    {
        PulseConnection::Lock lock(*c);
        index = pa_stream_get_index(capture.stream);
        pa_operation *op = pa_stream_set_name(capture.stream, "renamed capture", nullptr, nullptr);
        ASSERT_NE(op, nullptr);
        pa_operation_unref(op);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return nameOnServer(index) == "renamed capture"; }, int(prompt)));
    EXPECT_LT(step.elapsed(), prompt);

    untilGathering();
    step.start();
    capture.stop(*c);
    c.reset();
    EXPECT_LT(step.elapsed(), prompt);
}

namespace {

// The ids of this process's threads that go by a name.
QList<pid_t> threadsNamed(const QByteArray &name)
{
    QList<pid_t> ids;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ids.append(pid_t(task.toInt()));
    }
    return ids;
}

}

// A capture started at Record takes a connection made ahead, connected and under the
// capture's name; while it waits for a take its thread sleeps. Without a spare, open()
// connects a new one.
TEST(PulseConnection, HandsOutAConnectionMadeAheadThatSleptUntilThen)
{
    PulseConnection::prepareSpares();
    const QList<pid_t> spares = threadsNamed("brevanto-pulse");
    ASSERT_EQ(spares.size(), PulseConnection::spareCount);
    const qint64 wakeupsBefore = wakeupsOf(spares.front());
    QTest::qWait(1000);
    EXPECT_LE(wakeupsOf(spares.front()) - wakeupsBefore, 1) << "a spare connection's thread woke while idle";

    auto taken = PulseConnection::open("test-taken", QStringLiteral("test"));
    ASSERT_TRUE(taken.connection) << qPrintable(taken.error ? taken.error->description() : QString());
    EXPECT_EQ(threadsNamed("test-taken"), spares);
    EXPECT_TRUE(threadsNamed("brevanto-pulse").isEmpty());
    {
        PulseConnection::Lock lock(*taken.connection);
        EXPECT_EQ(pa_context_get_state(taken.connection->context()), PA_CONTEXT_READY);
    }

    auto fresh = PulseConnection::open("test-fresh", QStringLiteral("test"));
    ASSERT_TRUE(fresh.connection);
    EXPECT_EQ(threadsNamed("test-fresh").size(), 1);
}
