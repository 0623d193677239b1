/*
 * Matches the processes that are recording against the known call applications and keeps two sets
 * from the result: those using the microphone now, and those that have used it long enough. A
 * process change and a timed poll both end in update(), which alone writes the sets and the
 * first-seen times. A change that finds an application starts the timed loop, and the loop ends
 * itself after a poll that finds none.
 */
#include "recording/CallDetector.h"

#include <QLoggingCategory>
#include <QVarLengthArray>
#include <algorithm>
#include <unistd.h>

#include "platform/AudioSystem.h"
#include "platform/Clock.h"
#include "recording/RecordingLog.h"

namespace {}

CallDetector::CallDetector(AudioSystem *audio, Clock *clock, QObject *parent)
    : QObject(parent), m_audio(audio ? audio : AudioSystem::shared()), m_clock(clock ? clock : Clock::system())
{}

CallDetector::~CallDetector() = default;

void CallDetector::start()
{
    if (m_started)
        return;
    m_started = true;
    connect(m_audio, &AudioSystem::processesChanged, this, &CallDetector::processesChanged);
    processesChanged();
}

void CallDetector::processesChanged()
{
    // While the polls run, a change only adds what it shows: the polls alone take
    // an application away, so that a stream replaced between two of them does not
    // restart its delay.
    if (m_polling) {
        update(false);
        return;
    }
    poll();
    if (m_appsUsingMicrophone.isEmpty())
        return;
    m_polling = true;
    // m_polling is set before the loop starts, so later changes take the branch above and no
    // second loop runs beside this one.
    pollLoop(this, m_clock);
}

// Static and holding a QPointer, because the detector may be destroyed while the loop sleeps; the
// pointer is checked after the sleep, before any member is touched.
QCoro::Task<> CallDetector::pollLoop(QPointer<CallDetector> self, Clock *clock)
{
    QPointer<Clock> clockAlive(clock);
    while (self && clockAlive) {
        co_await clock->sleep(pollInterval);
        if (!self)
            co_return;
        self->poll();
        if (self->m_appsUsingMicrophone.isEmpty()) {
            self->m_polling = false;
            co_return;
        }
    }
}

void CallDetector::poll()
{
    update(true);
}

void CallDetector::update(bool dropAbsent)
{
    const int ownPid = int(::getpid());
    const auto snapshot = m_audio->snapshot();

    // The app's own recording never counts.
    QVarLengthArray<const AudioProcess *, 32> inputs;
    for (const AudioProcess &p : snapshot->processes) {
        if (p.isRunningInput && p.pid != ownPid)
            inputs.append(&p);
    }

    QStringList labels;
    labels.reserve(inputs.size());
    for (const AudioProcess *p : inputs) {
        const QString &who = !p->bundleID.isEmpty() ? p->bundleID : !p->path.isEmpty() ? p->path : p->binary;
        labels.append(who + QStringLiteral(" (") + QString::number(p->pid) + QLatin1Char(')'));
    }
    // Sorted so that the same processes in another order are not logged as a change.
    labels.sort();
    if (labels != m_lastInputs) {
        QStringList quoted;
        for (const QString &label : std::as_const(labels))
            quoted.append(QLatin1Char('"') + label + QLatin1Char('"'));
        qCInfo(lcDetection).noquote() << QLatin1String("processes using input: [") + quoted.join(QStringLiteral(", "))
                                             + QLatin1Char(']');
        m_lastInputs = labels;
    }

    const auto now = m_clock->monotonicNow();
    QSet<CallApp> inCall;
    QSet<CallApp> usingMicrophone;
    for (CallApp::Value v : CallApp::allCases()) {
        const CallApp app(v);
        const bool found =
            std::any_of(inputs.cbegin(), inputs.cend(), [&](const AudioProcess *p) { return app.matches(*p); });
        // Forgetting the first-seen time makes an application that returns later start its delay
        // from zero.
        if (!found && (dropAbsent || !m_firstSeen.contains(app))) {
            m_firstSeen.remove(app);
            continue;
        }
        usingMicrophone.insert(app);
        // A first sighting takes now as its start, so its age is 0. With a 4 s threshold and polls
        // at about 0, 2 and 4 s, the third poll is the first to count a call.
        const auto first = m_firstSeen.value(app, now);
        m_firstSeen.insert(app, first);
        if (now - first >= app.inCallAfter())
            inCall.insert(app);
    }

    if (inCall != m_appsInCall) {
        m_appsInCall = inCall;
        Q_EMIT appsInCallChanged();
    }
    if (usingMicrophone != m_appsUsingMicrophone) {
        m_appsUsingMicrophone = usingMicrophone;
        Q_EMIT appsUsingMicrophoneChanged();
    }
}
