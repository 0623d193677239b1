/*
 * Keeps the process-wide crash reporter behind an atomic pointer that starts at a do-nothing
 * reporter, so users of instance() need no null check. info() and warning() add the service tag to
 * their own copy of the attributes and pass it to the virtual record().
 */
#include "app/CrashReporter.h"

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
std::atomic<CrashReporter *> current{&nullReporter};

}

CrashReporter &CrashReporter::instance()
{
    return *current.load(std::memory_order_acquire);
}

void CrashReporter::setInstance(CrashReporter *reporter)
{
    // Null brings back the do-nothing reporter. The release store pairs with the acquire load in
    // instance(), so a thread that gets the new pointer also sees the object as it was built.
    current.store(reporter ? reporter : &nullReporter, std::memory_order_release);
}

void CrashReporter::setActionContext(Scope &scope, const QString &action)
{
    scope.contexts.insert(QStringLiteral("brevanto"), QVariantMap{{QStringLiteral("action"), action}});
}

void CrashReporter::info(const QString &message, QVariantMap attributes)
{
    // The service knows this client as the desktop recorder by this tag.
    attributes.insert(QStringLiteral("service"), QStringLiteral("macos"));
    record(Level::info, message, attributes);
}

void CrashReporter::warning(const QString &message, QVariantMap attributes)
{
    attributes.insert(QStringLiteral("service"), QStringLiteral("macos"));
    record(Level::warning, message, attributes);
}
