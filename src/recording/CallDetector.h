#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <chrono>
#include <optional>

#include "recording/CallApp.h"

class AudioSystem;
class Clock;

// Tells which call applications hold the microphone now, and which have held it long
// enough to count as a call (4 s, 10 s for a browser). Polls the audio layer's
// snapshot every two seconds on the main thread; reports every application whatever
// the user's detection switches say (the coordinator applies them).
class CallDetector : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds pollInterval{2};

    explicit CallDetector(AudioSystem *audio = nullptr, Clock *clock = nullptr, QObject *parent = nullptr);
    ~CallDetector() override;

    // Starts polling: one poll at once, then every two seconds. A second call does nothing.
    void start();
    // One poll; start() runs it on its schedule.
    void poll();

    const QSet<CallApp> &appsInCall() const { return m_appsInCall; }
    const QSet<CallApp> &appsUsingMicrophone() const { return m_appsUsingMicrophone; }
    // Labels of the input processes at the last poll ("<bundle id or path> (<pid>)", sorted).
    const QStringList &lastInputs() const { return m_lastInputs; }

signals:
    void appsInCallChanged();
    void appsUsingMicrophoneChanged();

private:
    QCoro::Task<> pollLoop();

    AudioSystem *m_audio;
    Clock *m_clock;
    bool m_started = false;
    QSet<CallApp> m_appsInCall;
    QSet<CallApp> m_appsUsingMicrophone;
    QHash<CallApp, std::chrono::milliseconds> m_firstSeen;
    QStringList m_lastInputs;
    std::optional<QCoro::Task<>> m_task;
};
