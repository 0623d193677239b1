#include "ui/UploadList.h"

#include "service/APIError.h"
#include "service/ErrorText.h"
#include "service/L10n.h"
#include "uploads/RecordingFolder.h"
#include "uploads/UploadQueue.h"
#include "uploads/UploadTexts.h"

UploadList::UploadList(QObject *parent) : QAbstractListModel(parent)
{
    connect(L10n::shared(), &L10n::codeChanged, this, &UploadList::networkLineChanged);
    connect(L10n::shared(), &L10n::codeChanged, this, &UploadList::refresh);
}

UploadList::~UploadList() = default;

QObject *UploadList::queue() const
{
    return m_queue.data();
}

void UploadList::setQueue(QObject *queue)
{
    auto *typed = qobject_cast<UploadQueue *>(queue);
    if (typed == m_queue)
        return;
    if (m_queue)
        disconnect(m_queue, nullptr, this, nullptr);
    m_queue = typed;
    m_fileCounts.clear();
    if (typed) {
        // Every change of what the list shows: the recordings (a chunk received,
        // a failure, a removal), the user, the recording being captured.
        // What a folder holds changes with its recording (a chunk sent, a repair),
        // or while it is being captured, when it is not listed.
        connect(typed, &UploadQueue::recordingChanged, this, [this](const QUuid &id) { m_fileCounts.remove(id); });
        connect(typed, &UploadQueue::activeRecordingIdChanged, this, [this] { m_fileCounts.clear(); });
        for (auto signal :
             {&UploadQueue::recordingsChanged, &UploadQueue::userIdChanged, &UploadQueue::activeRecordingIdChanged})
            connect(typed, signal, this, &UploadList::refresh);
        connect(typed, &UploadQueue::networkChanged, this, &UploadList::networkLineChanged);
        connect(typed, &UploadQueue::serverUnreachableChanged, this, &UploadList::networkLineChanged);
    }
    Q_EMIT queueChanged();
    Q_EMIT networkLineChanged();
    refresh();
}

QString UploadList::networkLine() const
{
    if (!m_queue)
        return {};
    if (m_queue->network() == UploadQueue::NetworkState::offline)
        return QStringLiteral("offline");
    if (m_queue->network() == UploadQueue::NetworkState::online && m_queue->serverUnreachable())
        return QStringLiteral("unreachable");
    return {};
}

UploadList::Row UploadList::rowFor(const LocalRecording &recording)
{
    Row row;
    row.id = recording.id;
    row.title = recording.title;
    // A failure text kept from an earlier run was made in the language of that
    // moment; an English one is looked up again so it follows today's language.
    row.failure = recording.failure ? localized(*recording.failure) : QString();
    row.canRetry = !recording.isMeetingDeleted();
    // A folder that cannot be listed shows an empty bar, never a full one.
    auto counted = m_fileCounts.constFind(recording.id);
    if (counted == m_fileCounts.cend()) {
        const auto files = RecordingFolder::chunkFiles(RecordingFolder::path(m_queue->root(), recording.id));
        counted = m_fileCounts.insert(recording.id, files ? std::optional<int>(int(files->size())) : std::nullopt);
    }
    row.fileCount = counted->value_or(0);
    row.sentCount = std::min(int(recording.uploaded.size()), row.fileCount);
    return row;
}

UploadList::Row UploadList::damagedRow(const QUuid &id) const
{
    // Nothing of it can be read but its folder: it may only be discarded.
    Row row;
    row.id = id;
    row.title = UploadTexts::damagedTitle();
    row.failure = UploadTexts::damagedManifest();
    row.canRetry = false;
    return row;
}

int UploadList::indexOf(const QUuid &id) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id == id)
            return i;
    }
    return -1;
}

void UploadList::refresh()
{
    QList<Row> next;
    if (m_queue) {
        for (const LocalRecording &recording : m_queue->visibleRecordings())
            next.append(rowFor(recording));
        // Whose they were cannot be read: shown to whoever is signed in, like
        // the folder they lie in, which is this computer account's.
        if (!m_queue->userId().isEmpty()) {
            for (const UploadQueue::Damaged &damaged : m_queue->damagedRecordings())
                next.append(damagedRow(damaged.id));
        }
    }
    const int before = count();

    // Rows that left; their view states go with them.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        const QUuid id = m_rows[i].id;
        const bool stays = std::any_of(next.begin(), next.end(), [&](const Row &row) { return row.id == id; });
        if (!stays) {
            beginRemoveRows({}, i, i);
            m_rows.removeAt(i);
            m_states.remove(id);
            endRemoveRows();
        }
    }
    // The rows that stay keep the queue's order, so what is new is inserted in place.
    bool sameOrder = true;
    for (int i = 0, kept = 0; i < next.size(); ++i) {
        const int at = indexOf(next[i].id);
        if (at < 0)
            continue;
        if (at != kept++)
            sameOrder = false;
    }
    if (!sameOrder) {
        beginResetModel();
        m_rows = next;
        endResetModel();
    } else {
        for (int i = 0; i < next.size(); ++i) {
            if (i < m_rows.size() && m_rows[i].id == next[i].id) {
                if (!(m_rows[i] == next[i])) {
                    m_rows[i] = next[i];
                    Q_EMIT dataChanged(index(i), index(i));
                }
                continue;
            }
            beginInsertRows({}, i, i);
            m_rows.insert(i, next[i]);
            endInsertRows();
        }
    }
    if (count() != before)
        Q_EMIT countChanged();
}

int UploadList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant UploadList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows[index.row()];
    const ViewState state = m_states.value(row.id);
    switch (role) {
    case IdRole:
        return LocalRecording::idText(row.id);
    case TitleRole:
        return row.title;
    case FailureRole:
        return row.failure;
    case CanRetryRole:
        return row.canRetry;
    case SentCountRole:
        return row.sentCount;
    case FileCountRole:
        return row.fileCount;
    case ConfirmDiscardRole:
        return state.confirmDiscard;
    case DiscardingRole:
        return state.discarding;
    case DiscardErrorRole:
        return state.discardError;
    default:
        return {};
    }
}

QHash<int, QByteArray> UploadList::roleNames() const
{
    return {
        {IdRole, "recordingId"},
        {TitleRole, "title"},
        {FailureRole, "failure"},
        {CanRetryRole, "canRetry"},
        {SentCountRole, "sentCount"},
        {FileCountRole, "fileCount"},
        {ConfirmDiscardRole, "confirmDiscard"},
        {DiscardingRole, "discarding"},
        {DiscardErrorRole, "discardError"},
    };
}

void UploadList::changeState(const QUuid &id, const std::function<void(ViewState &)> &change)
{
    const int at = indexOf(id);
    if (at < 0)
        return;
    change(m_states[id]);
    Q_EMIT dataChanged(index(at), index(at), {ConfirmDiscardRole, DiscardingRole, DiscardErrorRole});
}

void UploadList::retry(const QString &id)
{
    if (m_queue)
        m_queue->retry(QUuid::fromString(id));
}

void UploadList::askDiscard(const QString &id)
{
    changeState(QUuid::fromString(id), [](ViewState &state) { state.confirmDiscard = true; });
}

void UploadList::cancelDiscard(const QString &id)
{
    changeState(QUuid::fromString(id), [](ViewState &state) {
        if (!state.discarding)
            state.confirmDiscard = false;
    });
}

void UploadList::discard(const QString &id)
{
    const QUuid uuid = QUuid::fromString(id);
    const int at = indexOf(uuid);
    if (!m_queue || at < 0 || m_states.value(uuid).discarding || !m_states.value(uuid).confirmDiscard)
        return;
    runDiscard(uuid);
}

QCoro::Task<> UploadList::runDiscard(QUuid id)
{
    changeState(id, [](ViewState &state) {
        state.discarding = true;
        state.discardError.clear();
    });
    QPointer<UploadList> self(this);
    QPointer<UploadQueue> queue = m_queue;
    std::exception_ptr failure;
    try {
        co_await queue->discard(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && isCancellation(failure)) {
        changeState(id, [](ViewState &state) { state.discarding = false; });
        co_return;
    }
    // On success the recording has already left the list and its states with it.
    changeState(id, [&](ViewState &state) {
        state.discarding = false;
        if (failure) {
            state.discardError =
                localized(u"Couldn't discard: %1 Try again when you're online.").arg(errorText(failure));
            state.confirmDiscard = false;
        }
    });
}
