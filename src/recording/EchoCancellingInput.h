#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/AudioSystemError.h"
#include "platform/CaptureClock.h"
#include "recording/AudioBufferView.h"
#include "recording/RecorderError.h"

class PulseConnection;
struct pa_stream;

namespace webrtc {
class AudioProcessing;
}

// The microphone with the loudspeakers' sound taken out of it, for recordings that
// keep the call in its own track: what the default output plays (its monitor) is
// the far end of an echo canceller, so the call does not leak into the
// microphone's channel. Delivers 10 ms of mono float32 at 48 kHz per call.
//
// Both streams share one connection thread ("brevanto-aec"), so the far end is
// always handed to the canceller before the microphone frames that follow it.
// When the default output changes, the far end follows it by itself. A microphone
// that goes away is reported once as a configuration change (the owner restarts).
//
// Created, stopped and destroyed on the audio-control queue.
class EchoCancellingInput
{
public:
    using OnBuffer = std::function<void(const AudioBufferView &)>;
    using OnConfigurationChange = std::function<void()>;

    struct Started
    {
        std::shared_ptr<EchoCancellingInput> input;
        std::optional<RecorderError> recorderError;
        std::optional<AudioSystemError> audioError;
    };

    static constexpr int sampleRate = 48000;
    static constexpr int frameSamples = sampleRate / 100;

    // source: the source name; "" is no microphone (RecorderError::noInput).
    static Started make(const QString &source, OnBuffer onBuffer, OnConfigurationChange onConfigurationChange);

    ~EchoCancellingInput();
    // Ends the capture; no callback runs after it returns. Safe to call again.
    void stop();
    // Before the take ends, while the capture still runs: a step in the microphone's
    // times that its last reports show but have not confirmed yet is decided on one
    // more report, as DeviceInput::settleTail does. If it is followed, a buffer of no
    // samples carries the time of the next sample to come and where the step began.
    // Blocks for a round trip to the server.
    void settleTail();

    // "1ch 48000Hz voice processing", without the last words when the canceller
    // could not be set up and the microphone passes unprocessed.
    const QString &formatDescription() const { return m_formatDescription; }
    bool isProcessing() const { return m_apm != nullptr; }

private:
    EchoCancellingInput();
    static void onNearRead(pa_stream *s, size_t bytes, void *self);
    static void onFarRead(pa_stream *s, size_t bytes, void *self);
    static void onStreamState(pa_stream *s, void *self);
    pa_stream *openStream(const char *name, const QString &device, bool movable);
    void process();
    void deliver(const float *samples, int count);
    void followDefaultOutput();
    void reportChange();

    std::unique_ptr<PulseConnection> m_connection;
    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    pa_stream *m_near = nullptr;
    CaptureClock m_nearClock; // of m_near
    CaptureClock m_farClock;  // of m_far
    pa_stream *m_far = nullptr;
    uint32_t m_sourceIndex = UINT32_MAX;
    QString m_defaultSink;
    QString m_formatDescription;
    OnBuffer m_onBuffer;
    OnConfigurationChange m_onChange;
    std::atomic<bool> m_changeReported{false};
    bool m_stopping = false;
    bool m_running = false; // set once make() succeeded, under the loop's lock

    // Touched on the connection's thread, or elsewhere under the loop's lock.
    std::vector<float> m_nearFifo;
    std::chrono::nanoseconds m_nearHeadTime{0};  // capture time of m_nearFifo[0]
    std::chrono::nanoseconds m_nearStepStart{0}; // of a step in its times, until delivered
    std::vector<float> m_farFifo;
    float m_out[frameSamples];
};
