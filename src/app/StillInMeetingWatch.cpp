/*
 * Runs a coroutine loop for as long as the recorder records and, on each turn, lets m_check decide
 * whether to put a question on screen. A state change starts the loop, check() does the work, and
 * the prompt is changed only through the callbacks in m_in. Times are compared on the monotonic
 * clock.
 */
#include "app/StillInMeetingWatch.h"

#include "app/AppLog.h"
#include "app/AppModel.h"
#include "app/PromptState.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "recording/MeetingRecorder.h"

namespace {
using Prompt = AppModelPrompt;
using PromptKind = AppModel::PromptKind;
using State = MeetingRecorder::State;
}

StillInMeetingWatch::StillInMeetingWatch(Inputs inputs, QObject *parent)
    : QObject(parent), m_in(std::move(inputs)), m_check(*m_in.presence)
{
    Q_ASSERT(m_in.clock && m_in.presence && m_in.recorder && m_in.prompt && m_in.show && m_in.withdraw);
    // A change of the recorder's state is checked by the reaction that follows it;
    // here it only starts the timer of a recording that began.
    connect(m_in.recorder, &MeetingRecorder::stateChanged, this, &StillInMeetingWatch::tickWhileRecording);
    tickWhileRecording();
}

void StillInMeetingWatch::tickWhileRecording()
{
    // m_ticking allows one loop at a time: a pause and resume within one 5 s sleep finds the old
    // loop still there, and it simply goes on.
    if (m_ticking || m_in.recorder->state() != State::recording)
        return;
    m_ticking = true;
    loop(QPointer<StillInMeetingWatch>(this), m_in.clock);
}

// Static, with guarded pointers, because the watch may be destroyed during the sleep. The check
// after the sleep also runs when the recording has just paused or ended, which takes the question
// back.
QCoro::Task<> StillInMeetingWatch::loop(QPointer<StillInMeetingWatch> self, Clock *clock)
{
    QPointer<Clock> clockAlive(clock);
    while (self && clockAlive && self->m_in.recorder->state() == State::recording) {
        co_await clock->sleep(interval);
        if (self)
            self->check();
    }
    if (self)
        self->m_ticking = false;
}

void StillInMeetingWatch::withdraw(const QString &answer)
{
    if (m_in.prompt->current().kind() != PromptKind::StillInMeeting)
        return;
    m_in.withdraw(answer);
}

void StillInMeetingWatch::keepRecording()
{
    withdraw(QStringLiteral("keep"));
    m_check.since = m_in.clock->monotonicNow();
}

void StillInMeetingWatch::check()
{
    const MeetingRecorder &recorder = *m_in.recorder;
    const auto state = recorder.state();
    if (state != State::recording || !UserDefaults::stillInMeetingCheck().value()) {
        m_check.since.reset();
        withdraw(state == State::paused      ? QStringLiteral("paused")
                 : state == State::recording ? QStringLiteral("switched off")
                                             : QStringLiteral("not recording"));
        return;
    }
    const auto now = m_in.clock->monotonicNow();
    // The recorder keeps wall-clock times; the check measures on the monotonic clock.
    std::optional<std::chrono::milliseconds> lastSpeech;
    const QDateTime lastSpeechAt = recorder.lastSpeechAt();
    // Speech 90 s ago at a monotonic now of 1000 s gives 910 s; without a valid time lastSpeech
    // stays empty.
    if (lastSpeechAt.isValid())
        lastSpeech = now - std::chrono::milliseconds(lastSpeechAt.msecsTo(m_in.clock->wallNow()));
    const auto reason = m_check.evaluate(lastSpeech, recorder.speechDetectionWorks(), now);

    const Prompt &shown = m_in.prompt->current();
    if (!shown.isNone()) {
        // A question of another kind is left alone; asking waits for a turn that finds no prompt
        // shown.
        if (shown.kind() != PromptKind::StillInMeeting)
            return;
        // Only speech after the asking counts: asked at 1000 s, speech at 1003 s takes the
        // question back, speech at 910 s does not.
        if (lastSpeech && m_askedAt && *lastSpeech > *m_askedAt) {
            qCInfo(lcCalls, "still-in-meeting question taken back: speech heard");
            withdraw(QStringLiteral("speech"));
        }
        return;
    }
    if (!reason)
        return;
    qCInfo(lcCalls, "asking whether still in a meeting: %s", qUtf8Printable(StillInMeetingCheck::rawValue(*reason)));
    m_askedAt = now;
    m_in.show(Prompt::stillInMeeting(*reason));
}
