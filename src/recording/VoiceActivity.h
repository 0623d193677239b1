#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// Tells whether a 10 ms frame of 8 kHz mono audio holds a voice (speech lives
// below 4 kHz, and the detector judges that band at any input rate). The speech
// detector counts these decisions; WebRtcVoiceActivity is the real one.
class VoiceActivity
{
public:
    static constexpr int sampleRate = 8000;
    static constexpr int frameSamples = sampleRate / 100;

    virtual ~VoiceActivity() = default;
    // The decision for one frame of frameSamples samples, or the reason it failed.
    struct Result
    {
        bool voiced = false;
        QString error; // empty on success
    };
    virtual Result process(const float *frame) = 0;
};

// Made on the speech thread; a failure to set up leaves error set and returns null.
using VoiceActivityFactory = std::function<std::unique_ptr<VoiceActivity>(QString *error)>;

// How strongly webrtc-audio-processing suppresses noise before its voice detection.
enum class NoiseSuppression { off, low, moderate, high, veryHigh };

// webrtc-audio-processing's voice detection, after its noise suppression at the
// given level.
VoiceActivityFactory webRtcVoiceActivity(NoiseSuppression suppression);
// What the speech detector uses: "high" suppression, the least that fades steady
// noise, hum and tones out of the signal before the detector decides, so they are
// not taken for speech (see the speech detector's tests). A stronger level judges
// no better, and every level on costs the same.
std::unique_ptr<VoiceActivity> makeWebRtcVoiceActivity(QString *error);
