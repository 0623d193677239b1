#pragma once

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "uploads/LocalRecording.h"

class UploadQueue;

// The recordings of the signed-in user that wait for the service, as the menu's
// uploads list shows them: progress from the chunk files on disk and the
// service's receipts, the failure with its Retry, and the discard with its
// confirmation; after them the damaged recordings, which only Discard serves.
// A folder is listed again only when its recording changes. The few states of a row (confirming, discarding, the last
// discard error) belong to the recording's id: they outlive any redrawing and go
// when the recording leaves the list. Main thread only.
class UploadList : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT

    // The app's UploadQueue.
    Q_PROPERTY(QObject *queue READ queue WRITE setQueue NOTIFY queueChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // The line under the list: "" (none), "offline" or "unreachable".
    Q_PROPERTY(QString networkLine READ networkLine NOTIFY networkLineChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        FailureRole,  // "" when the recording has none
        CanRetryRole, // a failure the service has not ended by deleting the meeting
        SentCountRole,
        FileCountRole,
        ConfirmDiscardRole,
        DiscardingRole,
        DiscardErrorRole, // "" when the last discard did not fail
    };
    Q_ENUM(Role)

    explicit UploadList(QObject *parent = nullptr);
    ~UploadList() override;

    QObject *queue() const;
    void setQueue(QObject *queue);
    int count() const { return int(m_rows.size()); }
    QString networkLine() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void retry(const QString &id);
    Q_INVOKABLE void askDiscard(const QString &id);
    Q_INVOKABLE void cancelDiscard(const QString &id);
    // The confirmed discard; its end shows in the row's states.
    Q_INVOKABLE void discard(const QString &id);

    // Reads the queue and the folders again (the queue changed).
    void refresh();

Q_SIGNALS:
    void queueChanged();
    void countChanged();
    void networkLineChanged();

private:
    struct Row
    {
        QUuid id;
        QString title;
        QString failure;
        bool canRetry = false;
        int sentCount = 0;
        int fileCount = 0;
        friend bool operator==(const Row &, const Row &) = default;
    };
    struct ViewState
    {
        bool confirmDiscard = false;
        bool discarding = false;
        QString discardError;
    };

    Row rowFor(const LocalRecording &recording);
    Row damagedRow(const QUuid &id) const;
    int indexOf(const QUuid &id) const;
    void changeState(const QUuid &id, const std::function<void(ViewState &)> &change);
    QCoro::Task<> runDiscard(QUuid id);

    QPointer<UploadQueue> m_queue;
    QList<Row> m_rows;
    QHash<QUuid, ViewState> m_states;
    // Complete chunk files per recording (nothing: the folder cannot be listed),
    // as last listed; dropped when the recording changes.
    QHash<QUuid, std::optional<int>> m_fileCounts;
};
