#pragma once

#include <memory>
#include <optional>
#include <pulse/pulseaudio.h>

#include "platform/AudioSystem.h"

// A stream of the server as the snapshot lists it, from its properties: none for the
// app's own streams (marked with AudioSystem::ownPropertyName()) and for the server's
// own (no process, binary or name). Native PipeWire clients name no process id; they
// are kept and known by binary and name.
std::optional<AudioStream> clientStream(uint32_t index, AudioStream::Direction direction, uint32_t device, bool corked,
                                        const pa_proplist *properties, const pa_sample_spec &spec);

// The real sound server: one libpulse context on its own threaded main loop,
// subscribed to sinks, sources, their streams, the server and cards. Every event
// re-reads the server's lists (one read at a time; events during a read ask for one
// more) and publishes a new snapshot. When the server goes away the snapshot empties
// and the connection is retried every fifth of a second for a minute (a restarting
// server is found as soon as it answers), then every two seconds.
class PulseAudioSystem final : public AudioSystem
{
    Q_OBJECT
public:
    explicit PulseAudioSystem(QObject *parent = nullptr);
    ~PulseAudioSystem() override;

private:
    struct Reader;

    void connectNow();
    void scheduleRetry();
    void refresh();
    void readFinished();

    static void onState(pa_context *c, void *self);
    static void onEvent(pa_context *c, pa_subscription_event_type_t t, uint32_t idx, void *self);

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    static constexpr pa_usec_t fastRetryUs = 200 * PA_USEC_PER_MSEC;
    static constexpr pa_usec_t slowRetryUs = 2 * PA_USEC_PER_SEC;
    static constexpr pa_usec_t fastRetryWindowUs = 60 * PA_USEC_PER_SEC;

    pa_time_event *m_retry = nullptr;
    pa_usec_t m_lostAt = 0; // when the server went away (pa_rtclock_now), 0 while connected
    std::unique_ptr<AudioSnapshot> m_reading;
    int m_outstanding = 0;
    bool m_again = false;
};
