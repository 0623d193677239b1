#pragma once

#include <QHash>
#include <QString>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <optional>

// The crash and error reporter as the rest of the app sees it: structured log
// records with a fixed English message (never translated) and attributes that
// always carry "service" = "macos", error captures with a scope edit naming the
// action that failed, and the signed-in user's id. A null reporter serves until
// the app installs a real one; tests install a recording one.
//
// Callable from any thread; implementations keep their own locks.
class CrashReporter
{
public:
    enum class Level { info, warning };

    // What a capture carries besides the error.
    struct Scope
    {
        QHash<QString, QVariantMap> contexts;
        QHash<QString, QString> tags;
    };
    using ScopeEdit = std::function<void(Scope &)>;

    virtual ~CrashReporter() = default;

    // The process-wide reporter; never null.
    static CrashReporter &instance();
    // Installs a reporter (nullptr restores the null one). The caller keeps it
    // alive while installed.
    static void setInstance(CrashReporter *reporter);

    // Sets the context "brevanto" = {"action": action} on the scope.
    static void setActionContext(Scope &scope, const QString &action);
    // Sets one tag on the scope ("update_channel" = "bleeding-edge").
    static void setTag(Scope &scope, const QString &key, const QString &value);

    // The id of the last error event sent in this run (never a transaction);
    // none before the first and while no reporter runs. Any thread.
    static std::optional<QString> lastErrorEventId();

    void info(const QString &message, QVariantMap attributes = {});
    void warning(const QString &message, QVariantMap attributes = {});

    // Sends the error with the edited scope; returns the event's id (empty when
    // nothing was sent).
    virtual QString capture(std::exception_ptr error, const ScopeEdit &edit = {}) = 0;
    // The signed-in user's id; empty when nobody is signed in.
    virtual void setUser(const QString &id) = 0;
    // Edits the scope that every later report carries.
    virtual void configureScope(const ScopeEdit &edit) { Q_UNUSED(edit) }
    // A note of what happened, sent along with later reports. Addresses in it
    // lose their query and fragment.
    virtual void addBreadcrumb(const QString &category, const QString &message, const QVariantMap &data = {})
    {
        Q_UNUSED(category)
        Q_UNUSED(message)
        Q_UNUSED(data)
    }

protected:
    // Remembers the id of an error event that was sent.
    static void noteErrorEvent(const QString &id);
    // `attributes` already carries "service".
    virtual void record(Level level, const QString &message, const QVariantMap &attributes) = 0;
};

// Shorthand for CrashReporter::instance().
inline CrashReporter &crashReporter()
{
    return CrashReporter::instance();
}
