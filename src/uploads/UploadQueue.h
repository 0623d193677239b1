#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "platform/NetworkMonitor.h"
#include "service/Endpoint.h"
#include "service/Transport.h"
#include "uploads/ChunkFile.h"
#include "uploads/LocalRecording.h"
#include "uploads/RecordingFolder.h"
#include "uploads/RecordingStore.h"

class APIClient;
class Clock;
class HttpConnection;

// Owns every recording kept on disk and takes each to the service: the meeting is
// created once, every complete chunk file is put once, the meeting is finalized
// when the recording is finished, and then the folder leaves the machine. The
// manifest records what the service already has, so any step may be cut off
// (network, crash, restart) and the next run goes on from there.
//
// The records and their manifests are kept by a RecordingStore; the queue
// changes them through it and runs the uploads (UploadRun.cpp).
//
// Main thread only. One instance per process; one process per user owns the
// recordings folder (the store's lock): an instance that cannot take the lock
// loads nothing and uploads nothing.
class UploadQueue : public QObject
{
    Q_OBJECT
    Q_PROPERTY(NetworkState network READ network NOTIFY networkChanged)
    Q_PROPERTY(bool serverUnreachable READ serverUnreachable NOTIFY serverUnreachableChanged)
    Q_PROPERTY(
        QUuid activeRecordingId READ activeRecordingId WRITE setActiveRecordingId NOTIFY activeRecordingIdChanged)
    Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool ownsRecordings READ ownsRecordings CONSTANT)

public:
    enum class NetworkState { online, offline, waitingForWiFi };
    Q_ENUM(NetworkState)

    // One entry of the finalize request: a take and how many chunks it claims.
    struct Take
    {
        int take = 0;
        int chunks = 0;
        friend bool operator==(const Take &, const Take &) = default;
    };

    using Damaged = RecordingStore::Damaged;

    // The last recording finalized on the service (stored as "lastFinalizedRecording").
    struct Finalized
    {
        QString userId;
        QString meetingId;
        QDateTime createdAt;
        QJsonObject toJson() const;
        static std::optional<Finalized> fromJson(const QJsonObject &json);
        friend bool operator==(const Finalized &, const Finalized &) = default;
    };

    // What the queue is built on; every pointer may be left null for the process's own.
    struct Options
    {
        QString root; // the recordings folder; empty: RecordingFolder::recordingsDirectory()
        APIClient *api = nullptr;
        NetworkMonitor *monitor = nullptr;
        Clock *clock = nullptr;
        int requestTimeoutMs = 60000;
    };

    explicit UploadQueue(QObject *parent = nullptr);
    explicit UploadQueue(Options options, QObject *parent = nullptr);
    ~UploadQueue() override;

    // --- state ---
    const QList<LocalRecording> &recordings() const { return m_store.recordings(); }
    // The damaged recordings found at loading, in folder order.
    const QList<Damaged> &damagedRecordings() const { return m_store.damaged(); }
    NetworkState network() const { return m_network; }
    bool serverUnreachable() const { return m_serverUnreachable; }
    QUuid activeRecordingId() const { return m_activeRecordingId; }
    void setActiveRecordingId(const QUuid &id);
    // The signed-in user; empty for none. Setting a user (even the same one) kicks.
    QString userId() const { return m_userId; }
    void setUserId(const QString &userId);
    bool isRunning() const { return m_isRunning; }
    bool ownsRecordings() const { return m_store.ownsRecordings(); }
    const std::optional<Finalized> &lastFinalized() const { return m_lastFinalized; }
    std::chrono::milliseconds retryDelay() const { return m_retryDelay; }
    QString root() const { return m_store.root(); }

    // --- operations for the recorder ---
    // A new recording with its folder and manifest; the run creates its meeting at once.
    // With an event the title is the event's (shortened) and the event's id is kept.
    struct Event
    {
        QString id;
        QString title;
    };
    LocalRecording begin(const QString &language, const QString &userId, const std::optional<Event> &event,
                         const std::optional<QString> &channels);
    // The recorder stopped: repairs a cut last chunk, stores the duration, uploads the rest.
    void finish(const QUuid &id, qint64 durationMs);
    // Asks for a run; a kick during a run asks for one more pass.
    Q_INVOKABLE void kick();

    // --- operations for the windows ---
    Q_INVOKABLE void retry(const QUuid &id);
    // Deletes the meeting on the service (when there is one and the recording
    // does not keep it), then the recording. Throws the service's or the
    // network's error and then keeps everything. A damaged recording's folder
    // goes at once: no meeting of it can be known.
    QCoro::Task<> discard(QUuid id);
    QList<LocalRecording> visibleRecordings() const;
    std::optional<LocalRecording> activeRecording() const;
    std::optional<QString> lastRecordingMeetingId() const;
    std::optional<LocalRecording> recording(const QUuid &id) const;
    bool isVisible(const LocalRecording &recording) const;

    // --- the store, without an instance ---
    // Complete chunk files of a recording in the default folder (empty when unreadable).
    static QList<ChunkFile> chunkFiles(const QUuid &id);
    static QList<Take> takeList(const QList<ChunkFile> &chunks);
    // "uploadOverCellular": true unless it holds false.
    static bool uploadOverCellularSetting();

Q_SIGNALS:
    void recordingsChanged();
    // One recording changed (its record, or what its folder holds), before recordingsChanged.
    void recordingChanged(const QUuid &id);
    void networkChanged();
    void serverUnreachableChanged();
    void activeRecordingIdChanged();
    void userIdChanged();
    void isRunningChanged();
    void lastFinalizedChanged();

private:
    // state
    void pathChanged(NetworkMonitor::Path path);
    // The record and its folder, and what the run kept of it.
    void remove(const QUuid &id);
    void setRunning(bool running);
    void setServerUnreachable(bool value);
    void setLastFinalized(std::optional<Finalized> value);
    void markRefused(const QUuid &id, const QString &text, bool meetingDeleted);
    void markNoAudio(const QUuid &id);
    void markFinished(const QUuid &id, qint64 durationMs, const RecordingFolder::Repair &repair);

    // the run
    QCoro::Task<> run();
    QCoro::Task<> process(QUuid id, bool recreated);
    QCoro::Task<QString> createMeeting(LocalRecording recording);
    QCoro::Task<> uploadChunks(LocalRecording recording, QString meetingId, bool finished);
    QCoro::Task<> uploadChunk(ChunkFile chunk, QString meetingId);
    QCoro::Task<> finalize(LocalRecording recording, QString meetingId, QList<ChunkFile> chunks);
    QCoro::Task<> deleteMeeting(QString meetingId);
    // The chunk keys the service holds for a meeting.
    QCoro::Task<QSet<QString>> serviceChunks(QString meetingId);
    Endpoint makeEndpoint(QByteArray method, QString path, std::optional<QByteArray> body = std::nullopt,
                          std::optional<QByteArray> contentType = std::nullopt) const;
    // Sends a request. A success answer proves the service reachable only once
    // it decodes: with Answer::decoded the caller calls markReachable() itself
    // after decoding the body.
    enum class Answer { ignored, decoded };
    QCoro::Task<QByteArray> send(Endpoint endpoint, bool ownSession, Answer answer = Answer::ignored);
    enum class AfterError { nextRecording, endPass, stopRun };
    AfterError handleError(const QUuid &id, std::exception_ptr error);
    void scheduleRetry(std::exception_ptr error);
    void markReachable();
    void report(const char *message, QVariantMap attributes, bool warning = false);

    RecordingStore m_store;
    APIClient *m_api = nullptr;
    NetworkMonitor *m_monitor = nullptr;
    Clock *m_clock = nullptr;
    int m_requestTimeoutMs = 60000;
    HttpConnection *m_uploadConnection = nullptr; // the queue's own connections
    Transport m_uploadTransport;
    bool m_expensiveAllowedForUploads = true; // fixed at construction, like the upload connection

    NetworkState m_network = NetworkState::online;
    bool m_serverUnreachable = false;
    QUuid m_activeRecordingId;
    std::optional<Finalized> m_lastFinalized;
    QString m_userId;
    bool m_isRunning = false;
    bool m_needsRerun = false;
    std::exception_ptr m_pendingError;
    quint64 m_retryGeneration = 0;
    std::chrono::milliseconds m_retryDelay{5000};
    int m_transientFailures = 0;
    // Finalize answers of "missing_chunks" in a row that no upload could answer,
    // per recording, with the chunks the service lacked at the last of them.
    struct UnfilledGap
    {
        int answers = 0;
        QSet<QString> lacking;
    };
    QHash<QUuid, UnfilledGap> m_unfilledGaps;
    // Passes in a row that found a recording's folder gone.
    QHash<QUuid, int> m_missingFolders;
};
