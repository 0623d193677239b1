/*
 * Holds back the end of the app until a running recording is stopped and handed over. request()
 * starts the stop once, check() runs again at each recorder or queue change, and finished() goes
 * out when both have nothing left to do or m_deadline fires. m_quitting marks that a quit has
 * begun, m_done that the wait is over, which makes later check() calls return early.
 */
#include "app/GracefulQuit.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QUuid>

#include "app/AppLog.h"
#include "app/AppModel.h"
#include "recording/MeetingRecorder.h"
#include "uploads/UploadQueue.h"

GracefulQuit::GracefulQuit(AppModel *model, QObject *parent) : QObject(parent), m_model(model)
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(graceTime);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        qCWarning(lcQuit) << "the recording did not finish in time; quitting anyway";
        m_done = true;
        Q_EMIT finished();
    });
}

void GracefulQuit::onSignal(int signalNumber)
{
    if (m_quitting) {
        qCWarning(lcQuit) << "signal" << signalNumber << "again: quitting at once";
        m_done = true;
        Q_EMIT finished();
        return;
    }
    qCInfo(lcQuit) << "signal" << signalNumber << "received: stopping";
    request();
}

void GracefulQuit::request()
{
    if (m_quitting)
        return;
    m_quitting = true;
    MeetingRecorder *recorder = m_model ? m_model->recorder() : nullptr;
    UploadQueue *uploads = m_model ? m_model->uploads() : nullptr;
    if (recorder && recorder->state() != MeetingRecorder::State::idle) {
        qCInfo(lcQuit) << "stopping the recording before quitting";
        // Both connections and the deadline come before stopRecording(), so a state change emitted
        // during that call already reaches check().
        if (uploads)
            connect(uploads, &UploadQueue::activeRecordingIdChanged, this, &GracefulQuit::check);
        connect(recorder, &MeetingRecorder::stateChanged, this, &GracefulQuit::check);
        m_deadline.start();
        m_model->stopRecording();
    }
    // With an idle recorder no state change would follow, so this direct call is what lets the
    // quit finish.
    check();
}

void GracefulQuit::check()
{
    if (m_done)
        return;
    MeetingRecorder *recorder = m_model ? m_model->recorder() : nullptr;
    UploadQueue *uploads = m_model ? m_model->uploads() : nullptr;
    const bool recording = recorder && recorder->state() != MeetingRecorder::State::idle;
    // The queue clears the active recording once the recorder handed it over finished.
    const bool handingOver = uploads && !uploads->activeRecordingId().isNull();
    if (recording || handingOver)
        return;
    m_deadline.stop();
    m_done = true;
    Q_EMIT finished();
}
