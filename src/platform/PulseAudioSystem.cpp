/*
 * Keeps a current picture of the sound server by reading its lists anew after each change. Once
 * the context is ready, onState() subscribes to events and starts refresh(), which sends five
 * reads; their callbacks fill m_reading, and the last to finish publishes it as a snapshot. Events
 * during a read only set m_again, which leads to one more round. A lost connection drops the
 * unfinished read, publishes an empty snapshot and arms a timer that builds a new context. The
 * callbacks run on the loop's thread with its lock held, which is what guards the fields they
 * share.
 */
#include "platform/PulseAudioSystem.h"

#include <QLoggingCategory>

#include "platform/PlatformLog.h"
#include "platform/PulseConnection.h"

namespace {

// A missing list, a missing key and a value that is not valid text all come back as an empty
// string, so callers need only isEmpty().
QString prop(const pa_proplist *p, const char *key)
{
    const char *v = p ? pa_proplist_gets(p, key) : nullptr;
    return v ? QString::fromUtf8(v) : QString();
}

bool isOwn(const pa_proplist *p)
{
    // The lookup answers with a negative number for an error, so it is compared with 1 rather than
    // taken as true or false.
    return p && pa_proplist_contains(p, AudioSystem::ownPropertyName()) == 1;
}

int streamPid(const pa_proplist *p)
{
    // The client's own process. PipeWire's record of the peer is no substitute: for a
    // client of its PulseAudio server that peer is the server (pipewire-pulse) itself.
    bool ok = false;
    // An absent or non-numeric id leaves ok false, and zero is refused too; each of these gives
    // -1, which isClientStream() takes as no process.
    const int pid = prop(p, PA_PROP_APPLICATION_PROCESS_ID).toInt(&ok);
    return ok && pid > 0 ? pid : -1;
}

// A stream of some application: one with a process, or (a native PipeWire client
// seen through the PulseAudio interface) at least a binary or a name to know it by.
bool isClientStream(const AudioStream &s)
{
    return s.pid > 0 || !s.binary.isEmpty() || !s.appName.isEmpty();
}

// One body serves sinks and sources, whose info structures name these fields alike. What differs,
// the monitor fields, is filled in by the caller.
template<typename Info> AudioDevice makeDevice(const Info *i)
{
    AudioDevice d;
    d.index = i->index;
    d.name = QString::fromUtf8(i->name);
    d.description = i->description ? QString::fromUtf8(i->description) : QString();
    d.sampleRate = int(i->sample_spec.rate);
    d.channels = i->sample_spec.channels;
    d.bus = prop(i->proplist, PA_PROP_DEVICE_BUS);
    d.formFactor = prop(i->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    // A device without ports has no active one, and the port fields then keep their defaults.
    if (i->active_port) {
        d.activePortType = i->active_port->type;
        d.activePortName = QString::fromUtf8(i->active_port->name);
    }
    return d;
}

}

std::optional<AudioStream> clientStream(uint32_t index, AudioStream::Direction direction, uint32_t device, bool corked,
                                        const pa_proplist *p, const pa_sample_spec &spec)
{
    if (isOwn(p))
        return std::nullopt;
    AudioStream s;
    s.index = index;
    s.direction = direction;
    s.device = device;
    s.corked = corked;
    s.pid = streamPid(p);
    s.binary = prop(p, PA_PROP_APPLICATION_PROCESS_BINARY);
    s.appName = prop(p, PA_PROP_APPLICATION_NAME);
    s.appId = prop(p, PA_PROP_APPLICATION_ID);
    // A sandboxed application may be known only by the id in its portal property, so that is the
    // second choice.
    if (s.appId.isEmpty())
        s.appId = prop(p, "pipewire.access.portal.app_id");
    s.channels = spec.channels;
    s.sampleRate = int(spec.rate);
    if (!isClientStream(s)) // the server's own
        return std::nullopt;
    return s;
}

PulseAudioSystem::PulseAudioSystem(QObject *parent) : AudioSystem(parent)
{
    m_loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_loop, "brevanto-audio");
    pa_threaded_mainloop_lock(m_loop);
    connectNow();
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_start(m_loop);
    // The thread exists only after the start, so the work meant for it is queued now, under the
    // lock because the thread may already be using the loop.
    pa_threaded_mainloop_lock(m_loop);
    PulseConnection::protectLoopThread(m_loop);
    pa_threaded_mainloop_unlock(m_loop);
}

PulseAudioSystem::~PulseAudioSystem()
{
    pa_threaded_mainloop_lock(m_loop);
    if (m_retry)
        pa_threaded_mainloop_get_api(m_loop)->time_free(m_retry);
    if (m_context) {
        // The callbacks go before the disconnect: its change to the terminated state would
        // otherwise enter onState(), which publishes and arms a new retry on an object being
        // destroyed.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    pa_threaded_mainloop_unlock(m_loop);
    // Stopping waits for the loop's thread to end, and that thread needs the lock to get there, so
    // the lock must be released first.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

void PulseAudioSystem::connectNow()
{
    pa_proplist *props = makeOwnProplist(nullptr);
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Brevanto", props);
    // The context has its own copy of the properties by now.
    pa_proplist_free(props);
    pa_context_set_state_callback(m_context, &PulseAudioSystem::onState, this);
    // An immediate failure may also have reached onState() and armed the timer there;
    // scheduleRetry() ignores the second call.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        scheduleRetry();
}

void PulseAudioSystem::scheduleRetry()
{
    if (m_retry)
        return;
    // A server that just went away is usually restarting (an update, a crash that
    // systemd answers): every capture waits for its return, so look for it often at
    // first. One that stays away is looked for at a calmer pace.
    const pa_usec_t now = pa_rtclock_now();
    // Set only at the first failure, so the fast period counts from the loss and not from the
    // latest attempt.
    if (m_lostAt == 0)
        m_lostAt = now;
    // Right after the loss the difference is 0 and the next try comes in 200 ms; 61 seconds later
    // it is past the window and the wait is 2 s.
    const pa_usec_t interval = now - m_lostAt < fastRetryWindowUs ? fastRetryUs : slowRetryUs;
    // The context only lends its loop here. The timer belongs to the loop, so it may release the
    // context when it fires.
    m_retry = pa_context_rttime_new(
        m_context, now + interval,
        [](pa_mainloop_api *api, pa_time_event *e, const struct timeval *, void *data) {
            auto *self = static_cast<PulseAudioSystem *>(data);
            api->time_free(e);
            // Cleared before connectNow(), which may fail at once and must be able to arm the next
            // timer.
            self->m_retry = nullptr;
            // Releasing the failed context here, outside its own callbacks, is safe.
            if (self->m_context) {
                pa_context_set_state_callback(self->m_context, nullptr, nullptr);
                pa_context_set_subscribe_callback(self->m_context, nullptr, nullptr);
                pa_context_unref(self->m_context);
                self->m_context = nullptr;
            }
            self->connectNow();
        },
        this);
}

void PulseAudioSystem::onState(pa_context *c, void *data)
{
    auto *self = static_cast<PulseAudioSystem *>(data);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY: {
        qCInfo(lcAudio) << "connected to the sound server";
        // Ends the outage: the next loss is logged again and starts a new fast period.
        self->m_lostAt = 0;
        pa_context_set_subscribe_callback(c, &PulseAudioSystem::onEvent, self);
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                 | PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT
                                                 | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD);
        // Subscribed before the first read, so that a change made while the lists are being read
        // brings an event and a second round instead of going unnoticed.
        if (pa_operation *op = pa_context_subscribe(c, mask, nullptr, nullptr))
            pa_operation_unref(op);
        self->refresh();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Said once: a server that stays away is retried many times.
        if (self->m_lostAt == 0)
            qCWarning(lcAudio) << "lost the sound server:" << pa_strerror(pa_context_errno(c));
        // With no m_reading, a late callback of the old context adds nothing and readFinished()
        // returns at once.
        self->m_reading.reset();
        self->m_outstanding = 0;
        self->m_again = false;
        self->publish(std::make_shared<AudioSnapshot>());
        self->scheduleRetry();
        break;
    default:
        break;
    }
}

void PulseAudioSystem::onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *data)
{
    // A capture that gathers its packets hears of a stream moved or an output
    // suspended only when it next reads: it is woken to hear of it now.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT || facility == PA_SUBSCRIPTION_EVENT_SINK)
        PulseConnection::wakeGathering();
    auto *self = static_cast<PulseAudioSystem *>(data);
    // Ten events during one read cost one further round, not ten.
    if (self->m_reading)
        self->m_again = true;
    else
        self->refresh();
}

// The five reads of one refresh; each ends with readFinished().
struct PulseAudioSystem::Reader
{
    static void server(pa_context *, const pa_server_info *i, void *data)
    {
        auto *self = static_cast<PulseAudioSystem *>(data);
        // A failed read gives a null info. It still counts as finished, or the round would never
        // end and no snapshot would be published.
        if (self->m_reading && i) {
            self->m_reading->serverName = QString::fromUtf8(i->server_name);
            self->m_reading->defaultSink = QString::fromUtf8(i->default_sink_name ? i->default_sink_name : "");
            self->m_reading->defaultSource = QString::fromUtf8(i->default_source_name ? i->default_source_name : "");
        }
        self->readFinished();
    }
    static void sink(pa_context *, const pa_sink_info *i, int eol, void *data)
    {
        auto *self = static_cast<PulseAudioSystem *>(data);
        // Called once per sink and then once more with eol set, positive at the end and negative
        // on an error; the info must not be used in that call. The other list readers work the
        // same way.
        if (eol)
            return self->readFinished();
        if (self->m_reading && !isOwn(i->proplist)) {
            AudioDevice d = makeDevice(i);
            d.monitorSourceName = QString::fromUtf8(i->monitor_source_name ? i->monitor_source_name : "");
            self->m_reading->sinks.append(d);
        }
    }
    static void source(pa_context *, const pa_source_info *i, int eol, void *data)
    {
        auto *self = static_cast<PulseAudioSystem *>(data);
        if (eol)
            return self->readFinished();
        if (self->m_reading && !isOwn(i->proplist)) {
            AudioDevice d = makeDevice(i);
            d.monitorOfSink = i->monitor_of_sink;
            // A source that is no sink's monitor, such as a microphone, carries the invalid index
            // here.
            d.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
            self->m_reading->sources.append(d);
        }
    }
    static void sinkInput(pa_context *, const pa_sink_input_info *i, int eol, void *data)
    {
        auto *self = static_cast<PulseAudioSystem *>(data);
        if (eol)
            return self->readFinished();
        if (!self->m_reading)
            return;
        // Playback and recording streams share one list and are told apart by direction; the
        // device is a sink's index here and a source's index in sourceOutput().
        if (auto s = clientStream(i->index, AudioStream::Direction::playback, i->sink, i->corked, i->proplist,
                                  i->sample_spec))
            self->m_reading->streams.append(*s);
    }
    static void sourceOutput(pa_context *, const pa_source_output_info *i, int eol, void *data)
    {
        auto *self = static_cast<PulseAudioSystem *>(data);
        if (eol)
            return self->readFinished();
        if (!self->m_reading)
            return;
        if (auto s = clientStream(i->index, AudioStream::Direction::record, i->source, i->corked, i->proplist,
                                  i->sample_spec))
            self->m_reading->streams.append(*s);
    }
};

void PulseAudioSystem::refresh()
{
    m_reading = std::make_unique<AudioSnapshot>();
    // Events up to this point are covered by the reads about to be sent, so only later ones may
    // ask for another round.
    m_again = false;
    // Must equal the number of calls below: too high and the round never ends, too low and it is
    // published before all lists are in.
    m_outstanding = 5;
    pa_operation *ops[] = {
        pa_context_get_server_info(m_context, &Reader::server, this),
        pa_context_get_sink_info_list(m_context, &Reader::sink, this),
        pa_context_get_source_info_list(m_context, &Reader::source, this),
        pa_context_get_sink_input_info_list(m_context, &Reader::sinkInput, this),
        pa_context_get_source_output_info_list(m_context, &Reader::sourceOutput, this),
    };
    int failed = 0;
    for (pa_operation *op : ops) {
        if (op)
            pa_operation_unref(op);
        else
            ++failed;
    }
    // A read that could not be sent never calls back; count it as done.
    for (int i = 0; i < failed; ++i)
        readFinished();
}

void PulseAudioSystem::readFinished()
{
    // Counts from 5 down: four calls return here, the fifth reaches 0 and publishes. The null test
    // comes first, so the counter is left alone when no read is running.
    if (!m_reading || --m_outstanding > 0)
        return;
    // Moving it out leaves m_reading null, which tells onEvent() that no read is running.
    auto snapshot = std::shared_ptr<AudioSnapshot>(std::move(m_reading));
    snapshot->connected = pa_context_get_state(m_context) == PA_CONTEXT_READY;
    snapshot->buildProcesses();
    publish(std::move(snapshot));
    // Only after publishing, since refresh() clears m_again and starts a new m_reading.
    if (m_again)
        refresh();
}
