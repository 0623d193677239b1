/*
 * Collects mixed blocks into batches and analyses them on a background queue, where each block is
 * converted to mono, cut into frames and counted towards a window. analyze(), reset() and
 * waitForIdle() touch only the pending batch and then queue work, while the analysis state belongs
 * to the queue's thread and needs no lock. The failure flag is read from other threads and so has
 * a lock of its own. The analysis is built with the first block that has frames, and again after
 * each reset().
 */
#include "recording/SpeechDetector.h"

#include <QLoggingCategory>
#include <stdexcept>
#include <vector>

#include "platform/CrashReporter.h"
#include "recording/RecordingLog.h"
#include "recording/SampleConverter.h"

namespace {

// Hands a failure to the crash and error reporter, naming the action that failed.
void reportSpeechError(const QString &action, const QString &description)
{
    crashReporter().capture(std::make_exception_ptr(std::runtime_error(description.toStdString())),
                            [action](CrashReporter::Scope &scope) { CrashReporter::setActionContext(scope, action); });
}

}

struct SpeechDetector::Analysis
{
    std::unique_ptr<VoiceActivity> voice;
    std::unique_ptr<SampleConverter> converter; // 48 kHz block → analysis-rate mono
    int converterChannels = 0;
    std::vector<float> samples; // analysis-rate samples not yet in a frame
    int frames = 0;             // frames of the window under way
    int voiced = 0;
    bool failureReported = false;
};

SpeechDetector::SpeechDetector(std::function<void()> onSpeech, VoiceActivityFactory makeVoiceActivity)
    : m_onSpeech(std::move(onSpeech)), m_makeVoiceActivity(std::move(makeVoiceActivity)),
      m_queue("brevanto-speech", SerialQueue::Priority::Background)
{}

SpeechDetector::~SpeechDetector()
{
    // Without this, blocks of a batch that is not full yet would be lost; the queue's destructor
    // then runs what was handed over.
    std::lock_guard lock(m_pendingLock);
    handOverLocked();
}

void SpeechDetector::analyze(AudioBlockPtr block)
{
    if (!block)
        return;
    std::lock_guard lock(m_pendingLock);
    m_pending.push_back(std::move(block));
    if (int(m_pending.size()) >= AudioBlock::blocksPerHandOver)
        handOverLocked();
}

void SpeechDetector::handOverLocked()
{
    if (m_pending.empty())
        return;
    m_queue.async([this, batch = std::move(m_pending)] {
        for (const AudioBlockPtr &block : batch)
            analyzeNow(*block);
    });
    // The job took the blocks with the move; clear() brings the moved-from vector back to a known
    // empty state before it is filled again.
    m_pending.clear();
    m_pending.reserve(AudioBlock::blocksPerHandOver);
}

void SpeechDetector::reset()
{
    std::lock_guard lock(m_pendingLock);
    handOverLocked(); // blocks before the reset belong to the window it ends
    // Queued instead of done here because m_analysis may be in use on the queue's thread; the job
    // runs after the batch just handed over.
    m_queue.async([this] {
        m_analysis.reset();
        if (!m_unavailable)
            setFailed(false);
    });
}

bool SpeechDetector::failed() const
{
    std::lock_guard lock(m_lock);
    return m_failed;
}

void SpeechDetector::waitForIdle()
{
    {
        std::lock_guard lock(m_pendingLock);
        handOverLocked();
    }
    m_queue.waitForIdle();
}

void SpeechDetector::setFailed(bool failed)
{
    std::lock_guard lock(m_lock);
    m_failed = failed;
}

void SpeechDetector::analyzeNow(const AudioBlock &block)
{
    if (m_unavailable || block.frames() == 0)
        return;
    if (!m_analysis) {
        QString error;
        auto voice = m_makeVoiceActivity ? m_makeVoiceActivity(&error) : nullptr;
        if (!voice) {
            qCCritical(lcSpeech).noquote() << "speech detection unavailable:" << error;
            reportSpeechError(QStringLiteral("start speech detection"), error);
            // Stays set for good: later blocks return at the top, so the factory is not called
            // again and the error is reported once.
            m_unavailable = true;
            setFailed(true);
            return;
        }
        m_analysis = std::make_unique<Analysis>();
        m_analysis->voice = std::move(voice);
        m_analysis->samples.reserve(2 * VoiceActivity::frameSamples);
    }
    Analysis &a = *m_analysis;
    if (!a.converter || a.converterChannels != block.channels()) {
        // The channels are averaged into one, then brought to the detector's rate.
        a.converter = SampleConverter::create(block.format(), VoiceActivity::sampleRate);
        // Samples left over from the old converter stay valid, as they are already mono at the
        // analysis rate. If creation failed, the null converter makes the next block try again.
        a.converterChannels = block.channels();
        if (!a.converter)
            return;
    }
    if (!a.converter->convert(block.view(), a.samples))
        return;
    size_t used = 0;
    // Blocks need not hold whole frames: with two and a half frames waiting, two are counted and
    // the half stays at the front for the next block.
    while (a.samples.size() - used >= size_t(VoiceActivity::frameSamples)) {
        countFrame(a.samples.data() + used);
        used += VoiceActivity::frameSamples;
    }
    a.samples.erase(a.samples.begin(), a.samples.begin() + qsizetype(used));
}

void SpeechDetector::countFrame(const float *frame)
{
    Analysis &a = *m_analysis;
    const VoiceActivity::Result result = a.voice->process(frame);
    if (!result.error.isEmpty()) {
        // Later frames that succeed do not clear this; only reset() does.
        setFailed(true);
        // Once per analysis: a broken detector fails on every frame, a hundred times a second.
        if (!a.failureReported) {
            a.failureReported = true;
            qCCritical(lcSpeech).noquote() << "speech detection failed:" << result.error;
            reportSpeechError(QStringLiteral("speech detection"), result.error);
        }
    }
    a.voiced += result.voiced ? 1 : 0;
    if (++a.frames < framesPerWindow)
        return;
    // The limit is 0.5 × 300 = 150, so 150 voiced frames make speech and 149 do not.
    const bool speech = a.voiced >= speechShare * framesPerWindow;
    a.frames = 0;
    a.voiced = 0;
    if (speech && m_onSpeech)
        m_onSpeech();
}
