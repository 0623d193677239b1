#pragma once

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>

// Whether the desktop keyring's default collection is locked, asked over the
// Secret Service bus. Libraries that read secrets answer "not found" for an
// item in a locked collection, and a delete there "succeeds" while the item
// stays; this tells the two apart. A keyring that does not speak the Secret
// Service (or has no default collection) counts as unlocked: nothing more can
// be learnt about it.
class KeyringLock : public QObject
{
    Q_OBJECT
public:
    explicit KeyringLock(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // The process's own, on the session bus.
    static KeyringLock *shared();

    // Asks the bus now; false when the answer is "unlocked" or there is none.
    QCoro::Task<bool> isLocked();

Q_SIGNALS:
    // A collection was locked, unlocked, added or removed: what was unreadable
    // may be readable now.
    void changed();

private Q_SLOTS:
    void onCollectionChanged();

private:
    QDBusConnection m_bus;
};
