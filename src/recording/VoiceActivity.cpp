/*
 * Builds a voice detector on webrtc's AudioProcessing and asks it, one frame at a time, whether
 * speech is present. Both public entry points go through makeVoiceActivity, which configures the
 * processor and hands it to a WebRtcVoiceActivity. Failures come back as text: through the error
 * pointer with a null result during set-up, through Result::error for a single frame.
 */
#include "recording/VoiceActivity.h"

#include <memory>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace {

class WebRtcVoiceActivity final : public VoiceActivity
{
public:
    explicit WebRtcVoiceActivity(webrtc::AudioProcessing *apm) : m_apm(apm), m_config(sampleRate, 1, false) {}

    // The frame must hold 8000 / 100 = 80 samples. ProcessStream has to run first, because
    // stream_has_voice reports on the frame processed last.
    Result process(const float *frame) override
    {
        const float *source[] = {frame};
        float *target[] = {m_output};
        const int status = m_apm->ProcessStream(source, m_config, m_config, target);
        if (status != webrtc::AudioProcessing::kNoError)
            return {false, QStringLiteral("audio processing error %1").arg(status)};
        return {m_apm->voice_detection()->stream_has_voice(), {}};
    }

private:
    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    webrtc::StreamConfig m_config;
    // ProcessStream must have somewhere to write the processed audio; only the decision is used.
    float m_output[frameSamples];
};

webrtc::NoiseSuppression::Level webRtcLevel(NoiseSuppression suppression)
{
    switch (suppression) {
    case NoiseSuppression::low:
        return webrtc::NoiseSuppression::kLow;
    case NoiseSuppression::moderate:
        return webrtc::NoiseSuppression::kModerate;
    case NoiseSuppression::high:
        return webrtc::NoiseSuppression::kHigh;
    // makeVoiceActivity skips suppression for off, so only veryHigh gets here from it.
    case NoiseSuppression::off:
    case NoiseSuppression::veryHigh:
        break;
    }
    return webrtc::NoiseSuppression::kVeryHigh;
}

std::unique_ptr<VoiceActivity> makeVoiceActivity(QString *error, NoiseSuppression suppression)
{
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    if (!apm) {
        *error = QStringLiteral("audio processing could not be created");
        return nullptr;
    }
    // Each later step runs only while status is still kNoError, so the first failure is the one
    // reported.
    int status = webrtc::AudioProcessing::kNoError;
    if (suppression != NoiseSuppression::off) {
        status = apm->noise_suppression()->set_level(webRtcLevel(suppression));
        if (status == webrtc::AudioProcessing::kNoError)
            status = apm->noise_suppression()->Enable(true);
    }
    // The strictest setting: a frame needs the strongest evidence to count as voice.
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kVeryLowLikelihood);
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->voice_detection()->set_frame_size_ms(10);
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->voice_detection()->Enable(true);
    if (status != webrtc::AudioProcessing::kNoError) {
        *error = QStringLiteral("voice detection could not be set up (error %1)").arg(status);
        return nullptr;
    }
    return std::make_unique<WebRtcVoiceActivity>(apm.release());
}

}

VoiceActivityFactory webRtcVoiceActivity(NoiseSuppression suppression)
{
    return [suppression](QString *error) { return makeVoiceActivity(error, suppression); };
}

std::unique_ptr<VoiceActivity> makeWebRtcVoiceActivity(QString *error)
{
    return makeVoiceActivity(error, NoiseSuppression::high);
}
