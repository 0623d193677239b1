#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <chrono>

#include "recording/CallApp.h"

class AudioSystem;
class Clock;

// Tells which call applications hold the microphone now, and which have held it long
// enough to count as a call (4 s, 10 s for a browser). Reads the audio layer's
// snapshot on the main thread and reports every application whatever the user's
// detection switches say (the coordinator applies them).
//
// While no call application holds the microphone there is nothing to time, so the
// detector sleeps until the sound server reports a change of its processes (an idle
// tray app must not wake the machine). From the first sighting on it also polls
// every two seconds, which times the thresholds; only a poll takes an application
// away, so a stream briefly replaced between two polls (a device switch) goes
// unnoticed. A poll that finds no call application ends the polling.
class CallDetector : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds pollInterval{2};

    explicit CallDetector(AudioSystem *audio = nullptr, Clock *clock = nullptr, QObject *parent = nullptr);
    ~CallDetector() override;

    // Starts watching: one poll at once, then on the schedule above. A second call does nothing.
    void start();
    // One poll; start() runs it on the schedule above (the detection bench times it alone).
    void poll();
    // Whether the two-second polls run (a call application holds the microphone).
    bool isPolling() const { return m_polling; }

    const QSet<CallApp> &appsInCall() const { return m_appsInCall; }
    const QSet<CallApp> &appsUsingMicrophone() const { return m_appsUsingMicrophone; }
    // Labels of the input processes at the last poll ("<bundle id or path> (<pid>)", sorted).
    const QStringList &lastInputs() const { return m_lastInputs; }

Q_SIGNALS:
    void appsInCallChanged();
    void appsUsingMicrophoneChanged();

private:
    void processesChanged();
    // A poll; without dropAbsent, an application seen before stays until a poll.
    void update(bool dropAbsent);
    static QCoro::Task<> pollLoop(QPointer<CallDetector> self, Clock *clock);

    AudioSystem *m_audio;
    Clock *m_clock;
    bool m_started = false;
    bool m_polling = false;
    QSet<CallApp> m_appsInCall;
    QSet<CallApp> m_appsUsingMicrophone;
    QHash<CallApp, std::chrono::milliseconds> m_firstSeen;
    QStringList m_lastInputs;
};
