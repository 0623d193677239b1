/*
 * Holds the current reporter in an atomic pointer and the last error id behind a mutex, so threads
 * can share both. info() and warning() add the "service" attribute and hand over to the reporter's
 * own record().
 */
#include "platform/CrashReporter.h"

#include <QMutex>
#include <atomic>

namespace {

class NullCrashReporter final : public CrashReporter
{
public:
    QString capture(std::exception_ptr, const ScopeEdit &) override { return {}; }
    void setUser(const QString &) override {}

protected:
    void record(Level, const QString &, const QVariantMap &) override {}
};

NullCrashReporter nullReporter;

// Written by whichever thread sends an event; read by the feedback form.
QMutex lastErrorLock;
std::optional<QString> lastError;
std::atomic<CrashReporter *> current{&nullReporter};

}

CrashReporter &CrashReporter::instance()
{
    return *current.load(std::memory_order_acquire);
}

void CrashReporter::setInstance(CrashReporter *reporter)
{
    // Pairs with the acquire in instance(): a thread that sees the new pointer also sees the
    // reporter fully built.
    current.store(reporter ? reporter : &nullReporter, std::memory_order_release);
}

void CrashReporter::setActionContext(Scope &scope, const QString &action)
{
    // Replaces the whole "brevanto" context, so a second call drops the earlier action.
    scope.contexts.insert(QStringLiteral("brevanto"), QVariantMap{{QStringLiteral("action"), action}});
}

void CrashReporter::setTag(Scope &scope, const QString &key, const QString &value)
{
    scope.tags.insert(key, value);
}

std::optional<QString> CrashReporter::lastErrorEventId()
{
    QMutexLocker locker(&lastErrorLock);
    return lastError;
}

void CrashReporter::noteErrorEvent(const QString &id)
{
    // Such an id leaves the one already kept in place.
    if (id.isEmpty() || id == QString(32, u'0'))
        return;
    QMutexLocker locker(&lastErrorLock);
    lastError = id;
}

void CrashReporter::info(const QString &message, QVariantMap attributes)
{
    // The service knows this client as the desktop recorder by this tag.
    attributes.insert(QStringLiteral("service"), QStringLiteral("macos"));
    record(Level::info, message, attributes);
}

void CrashReporter::warning(const QString &message, QVariantMap attributes)
{
    // Overrides any "service" the caller passed; the map is a copy, so the caller's own stays
    // unchanged.
    attributes.insert(QStringLiteral("service"), QStringLiteral("macos"));
    record(Level::warning, message, attributes);
}
