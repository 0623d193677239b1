#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "recording/AudioBlock.h"
#include "recording/SerialQueue.h"
#include "recording/VoiceActivity.h"

class SampleConverter;

// Notices when somebody speaks in the recorded audio. The mixed stream is cut
// into windows of three seconds (no overlap); a window whose share of voiced
// 10 ms frames reaches one half counts as speech and calls onSpeech. All work
// runs on the detector's own low-priority thread, so capture threads only pay
// for handing a block over, and the thread wakes once per batch of blocks
// (about 200 ms), not for every one.
class SpeechDetector
{
public:
    static constexpr int framesPerWindow = 300; // 10 ms frames in three seconds
    static constexpr double speechShare = 0.5;

    // onSpeech runs on the detector's thread, once per window with speech.
    explicit SpeechDetector(std::function<void()> onSpeech,
                            VoiceActivityFactory makeVoiceActivity = makeWebRtcVoiceActivity);
    // Analysis still queued runs before the thread ends.
    ~SpeechDetector();

    SpeechDetector(const SpeechDetector &) = delete;
    SpeechDetector &operator=(const SpeechDetector &) = delete;

    // A mixed block (one or two channels); returns at once.
    void analyze(AudioBlockPtr block);
    // Forgets the window under way; the next block starts a fresh analysis.
    // Clears a failure, unless the analysis could not be set up at all.
    void reset();

    // Speech detection does not work right now, so its silence means nothing.
    bool failed() const;

    // Blocks until everything handed over so far has been analysed (tests, benchmarks).
    void waitForIdle();

private:
    struct Analysis;

    void handOverLocked(); // needs m_pendingLock
    void analyzeNow(const AudioBlock &block);
    void countFrame(const float *frame);
    void setFailed(bool failed);

    const std::function<void()> m_onSpeech;
    const VoiceActivityFactory m_makeVoiceActivity;

    // Touched only on the detector's thread.
    std::unique_ptr<Analysis> m_analysis;
    bool m_unavailable = false;

    std::mutex m_pendingLock; // guards m_pending, and keeps hand-overs in order
    std::vector<AudioBlockPtr> m_pending;

    mutable std::mutex m_lock; // guards m_failed
    bool m_failed = false;

    SerialQueue m_queue; // last: ends first, while the state above still stands
};
