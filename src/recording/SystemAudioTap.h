#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/AudioSystemError.h"
#include "recording/AudioBufferView.h"
#include "recording/CallApp.h"

class PulseConnection;
struct pa_stream;

// Captures the other side of a call as mono float32 at 48 kHz.
// - An application: one record stream per playback stream of that application, on the
//   monitor of the sink it plays to and bound to that one stream, so nothing else that
//   plays there leaks in; the streams are mixed, and followed as they come and go.
// - Everything: the default sink's monitor. The app plays nothing itself, so nothing
//   of its own is in it.
// Built, stopped and destroyed on the audio-control queue; buffers arrive on the tap's
// own thread ("brevanto-tap") and are valid only during the call.
class SystemAudioTap
{
public:
    struct Target
    {
        std::optional<CallApp> app; // none: everything
        static Target everything() { return {}; }
        static Target forApp(CallApp a) { return {a}; }
        bool operator==(const Target &) const = default;
    };
    using OnBuffer = std::function<void(const AudioBufferView &)>;
    struct Started
    {
        std::shared_ptr<SystemAudioTap> tap;
        std::optional<AudioSystemError> error;
    };

    static constexpr int sampleRate = 48000;

    // Builds the tap on the audio-control queue; resumes the caller on its own thread.
    static QCoro::Task<Started> start(Target target, OnBuffer onBuffer);
    // The same, blocking; for code already on the audio-control queue.
    static Started make(Target target, OnBuffer onBuffer);

    ~SystemAudioTap();
    // Ends every capture; no buffer arrives after it returns. Safe to call again.
    void stop();
    // Re-reads the application's streams now (they are also followed as they change).
    void refreshProcesses();

    const Target &target() const { return m_target; }
    // The playback streams (sink-input indices) being captured now.
    QList<uint32_t> tappedStreams() const;

private:
    struct Capture;
    struct Scan;

    explicit SystemAudioTap(Target target, OnBuffer onBuffer);
    std::optional<AudioSystemError> openEverything();
    void rescan();
    void reconcile(const Scan &scan);
    bool openCapture(uint32_t sinkInput, uint32_t sink, const QString &monitor, int channels);
    void closeCapture(uint32_t key);
    static void release(pa_stream *s);
    bool delivering(const Capture &capture, qint64 furthest) const;
    void chooseLead(uint32_t key);
    void place(uint32_t key, Capture &capture, std::chrono::nanoseconds time);
    static std::chrono::nanoseconds resumedTime(Capture &capture, std::chrono::nanoseconds time, qint64 frames);
    void pump();
    void askHeldBack(Capture &capture);
    static void onRead(pa_stream *s, size_t bytes, void *capture);

    Target m_target;
    OnBuffer m_onBuffer;
    std::unique_ptr<PulseConnection> m_connection;
    std::map<uint32_t, std::unique_ptr<Capture>> m_captures; // by sink-input index
    std::unique_ptr<Scan> m_scan;
    bool m_rescanAgain = false;
    bool m_stopped = false;
    // The tap's own timeline, in frames: each stream's samples are put on it at
    // their capture time and summed there. One stream, the lead, follows on from its
    // own last sample and lends its capture times to the timeline (through the
    // anchor, its last read), so what it delivers reaches the mixer timed exactly as
    // its clock says and the mixer alone decides how the call follows a move of
    // that clock; the other streams are placed against it.
    std::optional<uint32_t> m_lead;
    bool m_anchored = false;
    qint64 m_anchorFrame = 0;
    std::chrono::nanoseconds m_anchorTime{0};
    std::chrono::nanoseconds m_stepStart{0}; // where the lead's times last stepped, until handed out
    qint64 m_handedOut = 0;                  // the frame of the next sample to hand out
    std::vector<float> m_out;
};
