/*
 * Boils the upload queue and the chunk folder down to one status line for the recording being
 * captured. Changes of the queue, the tick or the interface language lead to refresh(), which
 * works out the whole line afresh and announces it once if anything differs. Listing the folder is
 * kept rare: m_filesCounted marks the last count as still good, and it is cleared before a
 * refresh() that needs a new one.
 */
#include "ui/ActiveUploadStatus.h"

#include "service/CountText.h"
#include "service/L10n.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"

ActiveUploadStatus::ActiveUploadStatus(QObject *parent) : QObject(parent)
{
    connect(L10n::shared(), &L10n::codeChanged, this, &ActiveUploadStatus::refresh);
}

QObject *ActiveUploadStatus::queue() const
{
    return m_queue.data();
}

void ActiveUploadStatus::setQueue(QObject *queue)
{
    // An object of another type casts to null and so counts as having no queue.
    auto *typed = qobject_cast<UploadQueue *>(queue);
    if (typed == m_queue)
        return;
    if (m_queue)
        disconnect(m_queue, nullptr, this, nullptr);
    m_queue = typed;
    m_filesCounted = false;
    if (typed) {
        // Only marks the count as stale; the folder is listed by the next refresh() that gets as
        // far as the chunks.
        connect(typed, &UploadQueue::recordingChanged, this, [this](const QUuid &id) {
            if (id == m_queue->activeRecordingId())
                m_filesCounted = false;
        });
        // Qt runs slots in the order they were connected, so this must stay above the loop.
        // Otherwise refresh() would use the previous recording's count for the new one.
        connect(typed, &UploadQueue::activeRecordingIdChanged, this, [this] { m_filesCounted = false; });
        for (auto signal : {&UploadQueue::recordingsChanged, &UploadQueue::activeRecordingIdChanged,
                            &UploadQueue::networkChanged, &UploadQueue::serverUnreachableChanged})
            connect(typed, signal, this, &ActiveUploadStatus::refresh);
    }
    Q_EMIT queueChanged();
    refresh();
}

void ActiveUploadStatus::setTick(int tick)
{
    if (tick == m_tick)
        return;
    m_tick = tick;
    m_filesCounted = false;
    Q_EMIT tickChanged();
    refresh();
}

void ActiveUploadStatus::retry()
{
    if (m_queue && !m_queue->activeRecordingId().isNull())
        m_queue->retry(m_queue->activeRecordingId());
}

void ActiveUploadStatus::refresh()
{
    const auto recording = m_queue ? m_queue->activeRecording() : std::nullopt;
    bool shown = false;
    QString title;
    QString failure;
    bool canRetry = false;
    QString text;
    QString symbol;
    bool problem = false;
    if (recording) {
        shown = true;
        title = recording->title;
        failure = recording->failure.value_or(QString());
        // Does not depend on there being a failure; only a deleted meeting rules a retry out.
        canRetry = !recording->isMeetingDeleted();
        // The first cause that applies wins: the network, then the server, and only then the
        // chunks, so the folder is not listed while uploads are held up anyway.
        if (m_queue->network() == UploadQueue::NetworkState::offline) {
            text = localized(u"Waiting for a connection");
            symbol = QStringLiteral("offline");
        } else if (m_queue->network() == UploadQueue::NetworkState::waitingForWiFi) {
            text = localized(u"Waiting for Wi-Fi");
            symbol = QStringLiteral("offline");
        } else if (m_queue->serverUnreachable()) {
            text = localized(u"Server unreachable – the recording is kept on this computer");
            symbol = QStringLiteral("unreachable");
        } else {
            // "Everything recorded so far is uploaded" only when there are chunks and the service has
            // them all: a folder that cannot be read, or a recording still on its
            // first chunk, has nothing to claim yet.
            if (!m_filesCounted) {
                const auto files = RecordingFolder::chunkFiles(RecordingFolder::path(m_queue->root(), recording->id));
                // No list at all (an unreadable folder) is kept apart from an empty list, which
                // counts as 0 chunks.
                m_files = files ? std::optional<qsizetype>(files->size()) : std::nullopt;
                m_filesCounted = true;
            }
            const int uploaded = int(recording->uploaded.size());
            symbol = QStringLiteral("upload");
            if (!m_files) {
                text = localized(u"The recording's folder can't be read");
                symbol = QStringLiteral("problem");
                problem = true;
            } else if (*m_files == 0) {
                text = localized(u"The first part of the recording is still being recorded");
            } else if (*m_files > uploaded) {
                // With 5 files counted and 3 uploaded, 2 parts are waiting. The uploaded number is
                // read afresh but the file count may be older, so uploaded can be the larger one;
                // that case falls to the branch below.
                text = countText(u"{0, plural, one {# part of the recording waiting to upload} other {# parts of the "
                                 u"recording waiting to upload}}",
                                 *m_files - uploaded);
            } else {
                text = localized(u"Everything recorded so far is uploaded");
            }
        }
    }
    // One signal serves all these properties, so all are compared here and stored before it is
    // emitted; a slot never reads a half-updated line.
    if (shown == m_shown && title == m_title && failure == m_failure && canRetry == m_canRetry && text == m_statusText
        && symbol == m_symbol && problem == m_isProblem)
        return;
    m_shown = shown;
    m_title = title;
    m_failure = failure;
    m_canRetry = canRetry;
    m_statusText = text;
    m_symbol = symbol;
    m_isProblem = problem;
    Q_EMIT statusChanged();
}
