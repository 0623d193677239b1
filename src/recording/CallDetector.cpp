#include "recording/CallDetector.h"

#include <QLoggingCategory>
#include <QVarLengthArray>
#include <algorithm>
#include <unistd.h>

#include "platform/AudioSystem.h"
#include "platform/Clock.h"

namespace {
Q_LOGGING_CATEGORY(lcDetection, "digital.ozr.brevanto.mac.detection")
}

CallDetector::CallDetector(AudioSystem *audio, Clock *clock, QObject *parent)
    : QObject(parent)
    , m_audio(audio ? audio : AudioSystem::shared())
    , m_clock(clock ? clock : Clock::system())
{
}

CallDetector::~CallDetector() = default;

void CallDetector::start()
{
    if (m_started)
        return;
    m_started = true;
    m_task.emplace(pollLoop());
}

QCoro::Task<> CallDetector::pollLoop()
{
    QPointer<CallDetector> self(this);
    Clock *clock = m_clock;
    QPointer<Clock> clockAlive(clock);
    while (self && clockAlive) {
        self->poll();
        co_await clock->sleep(pollInterval);
    }
}

void CallDetector::poll()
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
    labels.sort();
    if (labels != m_lastInputs) {
        QStringList quoted;
        for (const QString &label : std::as_const(labels))
            quoted.append(QLatin1Char('"') + label + QLatin1Char('"'));
        qCInfo(lcDetection).noquote() << "processes using input: [" + quoted.join(QStringLiteral(", ")) + "]";
        m_lastInputs = labels;
    }

    const auto now = m_clock->monotonicNow();
    QSet<CallApp> inCall;
    QSet<CallApp> usingMicrophone;
    for (CallApp::Value v : CallApp::allCases()) {
        const CallApp app(v);
        const bool found = std::any_of(inputs.cbegin(), inputs.cend(),
                                       [&](const AudioProcess *p) { return app.matches(*p); });
        if (!found) {
            m_firstSeen.remove(app);
            continue;
        }
        usingMicrophone.insert(app);
        const auto first = m_firstSeen.value(app, now);
        m_firstSeen.insert(app, first);
        if (now - first >= app.inCallAfter())
            inCall.insert(app);
    }

    if (inCall != m_appsInCall) {
        m_appsInCall = inCall;
        emit appsInCallChanged();
    }
    if (usingMicrophone != m_appsUsingMicrophone) {
        m_appsUsingMicrophone = usingMicrophone;
        emit appsUsingMicrophoneChanged();
    }
}
