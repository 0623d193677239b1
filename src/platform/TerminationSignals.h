#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, the end of the login
// session) into a Qt signal on the main thread, so the app can stop a
// recording as the user would before it ends. The handler only writes to a
// pipe; everything else runs in the event loop.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // One per process; installs the handlers.
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    // Carries the signal's number; a second request while the first is handled
    // arrives too (the app may then end at once).
    void requested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
