#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>
#include <QtQml/qqmlregistration.h>

class UploadQueue;

// The one line about the upload of the recording being captured: its failure
// with Retry, or what the network and the queue are doing with its chunks. The
// chunk files on disk are observed by nobody, so they are counted again whenever
// `tick` changes (the recording section moves it every five seconds of recorded
// time) and whenever the queue changes that recording, never for another one's
// change. Main thread only.
class ActiveUploadStatus : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject *queue READ queue WRITE setQueue NOTIFY queueChanged)
    Q_PROPERTY(int tick READ tick WRITE setTick NOTIFY tickChanged)
    // Whether a line shows at all: a recording is being captured and the queue has it.
    Q_PROPERTY(bool shown READ isShown NOTIFY statusChanged)
    // The title of the recording being captured; "" when there is none.
    Q_PROPERTY(QString recordingTitle READ recordingTitle NOTIFY statusChanged)
    // The recording's failure, verbatim; "" when it has none.
    Q_PROPERTY(QString failure READ failure NOTIFY statusChanged)
    Q_PROPERTY(bool canRetry READ canRetry NOTIFY statusChanged)
    // The line without a failure, in the interface language.
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    // Which picture goes with it: "offline", "unreachable", "upload", "problem".
    Q_PROPERTY(QString symbol READ symbol NOTIFY statusChanged)
    // The line reports a problem of this machine (not one of the network).
    Q_PROPERTY(bool isProblem READ isProblem NOTIFY statusChanged)

public:
    explicit ActiveUploadStatus(QObject *parent = nullptr);

    QObject *queue() const;
    void setQueue(QObject *queue);
    int tick() const { return m_tick; }
    void setTick(int tick);

    bool isShown() const { return m_shown; }
    QString recordingTitle() const { return m_title; }
    QString failure() const { return m_failure; }
    bool canRetry() const { return m_canRetry; }
    QString statusText() const { return m_statusText; }
    QString symbol() const { return m_symbol; }
    bool isProblem() const { return m_isProblem; }

    Q_INVOKABLE void retry();

    // Reads the queue and the recording's folder again.
    void refresh();

Q_SIGNALS:
    void queueChanged();
    void tickChanged();
    void statusChanged();

private:
    QPointer<UploadQueue> m_queue;
    int m_tick = 0;
    bool m_shown = false;
    QString m_title;
    QString m_failure;
    bool m_canRetry = false;
    QString m_statusText;
    QString m_symbol;
    bool m_isProblem = false;
    // The recording's complete chunk files as last counted (nothing: the folder
    // cannot be listed); m_filesCounted false asks for a new count.
    std::optional<qsizetype> m_files;
    bool m_filesCounted = false;
};
