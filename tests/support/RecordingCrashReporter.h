/*
 * Stores crash reports, log records, the user id and the shared scope in memory, so a test can
 * read back what was reported. The overrides write and the getters return copies, under one mutex,
 * so reports may come from other threads while a test reads.
 */
#pragma once

#include <QMutex>
#include <QUuid>

#include "platform/CrashReporter.h"

// Keeps what the app reports, for assertions; installs itself for its lifetime.
class RecordingCrashReporter final : public CrashReporter
{
public:
    struct LogRecord
    {
        Level level;
        QString message;
        QVariantMap attributes;
    };
    struct Capture
    {
        QString what;
        Scope scope;
        QString eventId;
    };

    RecordingCrashReporter() { CrashReporter::setInstance(this); }
    // Leaves no reporter installed, whatever was set before, so two recorders must not overlap.
    ~RecordingCrashReporter() override { CrashReporter::setInstance(nullptr); }

    QString capture(std::exception_ptr error, const ScopeEdit &edit = {}) override
    {
        // Starts from an empty scope: what configureScope() put in m_scope is not merged in.
        Capture entry;
        try {
            // Rethrowing is the only way to read an exception_ptr. A std::runtime_error("disk
            // full") gives "disk full", a thrown int "unknown error", and a null pointer leaves
            // the text empty.
            if (error)
                std::rethrow_exception(error);
        } catch (const std::exception &e) {
            entry.what = QString::fromUtf8(e.what());
        } catch (...) {
            entry.what = QStringLiteral("unknown error");
        }
        // Runs before the lock is taken, so the callback may call this object's getters.
        if (edit)
            edit(entry.scope);
        entry.eventId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QMutexLocker locker(&m_lock);
        m_captures.append(entry);
        return entry.eventId;
    }

    void setUser(const QString &id) override
    {
        QMutexLocker locker(&m_lock);
        m_user = id;
    }

    void configureScope(const ScopeEdit &edit) override
    {
        QMutexLocker locker(&m_lock);
        // Runs with the non-recursive mutex held: an edit that calls back into this object would
        // deadlock.
        edit(m_scope);
    }
    Scope scope() const
    {
        QMutexLocker locker(&m_lock);
        return m_scope;
    }

    QList<LogRecord> logs() const
    {
        QMutexLocker locker(&m_lock);
        return m_logs;
    }
    QList<Capture> captures() const
    {
        QMutexLocker locker(&m_lock);
        return m_captures;
    }
    QString user() const
    {
        QMutexLocker locker(&m_lock);
        return m_user;
    }

protected:
    void record(Level level, const QString &message, const QVariantMap &attributes) override
    {
        QMutexLocker locker(&m_lock);
        m_logs.append({level, message, attributes});
    }

private:
    mutable QMutex m_lock;
    QList<LogRecord> m_logs;
    QList<Capture> m_captures;
    QString m_user;
    Scope m_scope;
};
