/*
 * Keeps one token in the desktop keyring by running a QtKeychain job for each read, write or
 * removal and awaiting it as a coroutine. makeJob() sets each job up alike, and run() starts it
 * and resumes its caller when it has finished. The job's error is then turned into a status, with
 * the keyring's lock consulted where the job's own answer would mislead.
 */
#include "service/KeychainTokenStore.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>
#include <memory>
#include <qt6keychain/keychain.h>

#include "platform/KeyringLock.h"
#include "service/ServiceLog.h"

// Together with the key this identifies the stored item; with another value, tokens saved earlier
// would no longer be found.
const QString KeychainTokenStore::service = QStringLiteral("digital.ozr.brevanto");

namespace {

template<typename Job> std::unique_ptr<Job, void (*)(Job *)> makeJob(const QString &key)
{
    // Deletion is deferred because the awaiting coroutine can resume inside the job's finished()
    // signal, where deleting the job outright would pull it from under its own emission.
    auto job =
        std::unique_ptr<Job, void (*)(Job *)>(new Job(KeychainTokenStore::service), [](Job *j) { j->deleteLater(); });
    // Jobs delete themselves after finishing by default; here the error and data are read
    // afterwards, and the pointer above is the owner.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// The job is only borrowed: the caller must keep it alive until this completes, and a running
// event loop is needed for the queued start.
QCoro::Task<> run(QKeychain::Job *job)
{
    // Started from the event loop, once this coroutine listens: a backend may
    // report inside start() itself.
    QMetaObject::invokeMethod(job, &QKeychain::Job::start, Qt::QueuedConnection);
    co_await qCoro(job, &QKeychain::Job::finished);
}

}

// The lock is not owned; one passed in must outlive the store.
KeychainTokenStore::KeychainTokenStore(QString key, KeyringLock *lock)
    : m_key(std::move(key)), m_lock(lock ? lock : KeyringLock::shared())
{}

// The lock is also the context object, so a handler stays connected as long as the lock lives, not
// the store, and each call adds another one.
void KeychainTokenStore::onMayBeAvailable(std::function<void()> handler)
{
    QObject::connect(m_lock, &KeyringLock::changed, m_lock, std::move(handler));
}

QCoro::Task<TokenStore::ReadResult> KeychainTokenStore::read()
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_key);
    co_await run(job.get());
    switch (job->error()) {
    case QKeychain::NoError:
        co_return ReadResult{Status::ok, job->textData()};
    case QKeychain::EntryNotFound:
        // A locked collection hides its items: that is no answer at all.
        if (co_await m_lock->isLocked()) {
            qCWarning(lcKeychain) << "the keyring is locked; the stored session cannot be read";
            co_return ReadResult{Status::unavailable, std::nullopt};
        }
        co_return ReadResult{Status::notFound, std::nullopt};
    // Any other failure says nothing about whether a token exists, so it is reported as
    // unavailable and not as notFound.
    default:
        qCWarning(lcKeychain).noquote() << QStringLiteral("the keyring cannot be read (error %1): %2")
                                               .arg(int(job->error()))
                                               .arg(job->errorString());
        co_return ReadResult{Status::unavailable, std::nullopt};
    }
}

// No value means remove the item. The lock is asked before the delete, as the job's result could
// not reveal it afterwards.
QCoro::Task<TokenStore::Status> KeychainTokenStore::save(std::optional<QString> token)
{
    if (!token) {
        // A delete in a locked collection reports success and leaves the item.
        if (co_await m_lock->isLocked()) {
            qCWarning(lcKeychain) << "the keyring is locked; the stored session cannot be removed yet";
            co_return Status::unavailable;
        }
        auto job = makeJob<QKeychain::DeletePasswordJob>(m_key);
        co_await run(job.get());
        // An item that was not there counts as removed, so removing twice succeeds.
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
            co_return Status::ok;
        qCWarning(lcKeychain).noquote() << QStringLiteral("the keyring item cannot be removed (error %1): %2")
                                               .arg(int(job->error()))
                                               .arg(job->errorString());
        co_return Status::unavailable;
    }
    auto job = makeJob<QKeychain::WritePasswordJob>(m_key);
    job->setTextData(*token);
    co_await run(job.get());
    // Here the job's own error decides, without a question to the lock.
    if (job->error() == QKeychain::NoError)
        co_return Status::ok;
    qCWarning(lcKeychain).noquote() << QStringLiteral("the keyring cannot be written (error %1): %2")
                                           .arg(int(job->error()))
                                           .arg(job->errorString());
    co_return Status::unavailable;
}
