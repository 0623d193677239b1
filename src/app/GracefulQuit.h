#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>

class AppModel;

// Ends the app without losing a recording: a quit, a kill (SIGTERM, SIGINT,
// SIGHUP) or the end of the desktop session first stops a running recording
// as the user's stop would, waits until its last chunk is closed and handed to
// the upload queue, and then quits the event loop. It never waits longer than
// the grace time; a second signal ends at once.
class GracefulQuit : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds graceTime{4000};

    explicit GracefulQuit(AppModel *model, QObject *parent = nullptr);

    bool isQuitting() const { return m_quitting; }

public Q_SLOTS:
    void request();
    void onSignal(int signalNumber);

Q_SIGNALS:
    // Emitted once the recording is safe (or at once without one).
    void finished();

private:
    void check();
    QPointer<AppModel> m_model;
    QTimer m_deadline;
    bool m_quitting = false;
    bool m_done = false;
};
