#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "platform/AudioSystemError.h"
#include "recording/AudioBufferView.h"
#include "recording/RecorderError.h"

#include "platform/CaptureClock.h"

class PulseConnection;
struct pa_stream;
struct pa_context;

// Captures one source straight from the sound server: a float32 record stream at the
// source's own rate and channel count, handed out interleaved as the server delivers it
// (no copy; the mixer converts). A source that goes
// away or changes its channel count is reported once as a configuration change (the
// owner restarts); a change of its rate is absorbed by the server's resampler, so the
// buffers keep the format they started with.
//
// Created, stopped and destroyed on the audio-control queue. Buffers and the change
// report arrive on the input's own thread ("brevanto-mic").
class DeviceInput
{
public:
    using OnBuffer = std::function<void(const AudioBufferView &)>;
    using OnConfigurationChange = std::function<void()>;

    // Either a running input, or why not: the source is missing or has no usable format
    // (RecorderError::noInput), or the server refused (operation "Starting the microphone").
    struct Started
    {
        std::shared_ptr<DeviceInput> input;
        std::optional<RecorderError> recorderError;
        std::optional<AudioSystemError> audioError;
    };

    // source: the source name (InputDevice::id, selectedMicrophone()).
    static Started make(const QString &source, OnBuffer onBuffer, OnConfigurationChange onConfigurationChange);

    ~DeviceInput();
    // Ends the capture; no callback runs after it returns. Safe to call again.
    void stop();
    // Before the take ends, while the capture still runs: a step in the capture's
    // times that its last reports show but have not confirmed yet is decided now,
    // on one more report (CaptureClock::settleTail); if it is followed, a buffer of
    // no samples carries the new time and where the step began, so what the mixer
    // still holds moves with it. Blocks for a round trip to the server.
    void settleTail();

    // "<channels>ch <rate>Hz", e.g. "2ch 44100Hz".
    const QString &formatDescription() const { return m_formatDescription; }
    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }

private:
    DeviceInput() = default;
    static void onRead(pa_stream *s, size_t bytes, void *self);
    static void onStreamState(pa_stream *s, void *self);
    void reportChange();
    void checkSource();

    std::unique_ptr<PulseConnection> m_connection;
    pa_stream *m_stream = nullptr;
    CaptureClock m_clock; // of m_stream
    uint32_t m_sourceIndex = UINT32_MAX;
    QString m_source;
    int m_rate = 0;
    int m_channels = 0;
    QString m_formatDescription;
    OnBuffer m_onBuffer;
    OnConfigurationChange m_onChange;
    std::atomic<bool> m_changeReported{false};
    bool m_stopping = false;
};
