#pragma once

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include "platform/CrashHandler.h"
#include "platform/CrashReporter.h"
#include "platform/SentryDsn.h"
#include "platform/SentryTransport.h"

class QNetworkAccessManager;

// The reporter that sends to the configured endpoint in the envelope protocol:
// captured errors as events, log records as structured logs, breadcrumbs that
// lead up to an event, and the crash reports the crash handler left on disk.
// Every text passes the scrubber first (no token, code or callback address
// leaves the machine) and breadcrumbs lose the query of any address. Lives on
// the main thread; the CrashReporter calls are safe from any thread.
class CrashReporterClient final : public QObject, public CrashReporter
{
    Q_OBJECT
public:
    struct Options
    {
        SentryDsn dsn;
        QString release; // see releaseName()
        QString environment = QStringLiteral("production");
        QString crashFolder; // empty: no crash handler, no crash reports
        QNetworkAccessManager *network = nullptr;
    };

    static constexpr int maxBreadcrumbs = 100;

    // Starts reporting for the app when the build (or BREVANTO_REPORTER_ENDPOINT)
    // carries a usable endpoint: installs the reporter and the crash handler and
    // sends the crash reports of earlier runs. Without an endpoint nothing is
    // reported, and null comes back.
    static CrashReporterClient *configureCrashReporting(QObject *parent = nullptr);

    // "brevanto-macos@<version>", then "+<build>" when the build differs; a
    // missing value reads "0".
    static QString releaseName(const QString &version, const QString &build);
    // The folder crash reports wait in until they are sent.
    static QString defaultCrashFolder();

    explicit CrashReporterClient(Options options, QObject *parent = nullptr);
    ~CrashReporterClient() override;

    QString capture(std::exception_ptr error, const ScopeEdit &edit = {}) override;
    void setUser(const QString &id) override;
    void configureScope(const ScopeEdit &edit) override;
    void addBreadcrumb(const QString &category, const QString &message, const QVariantMap &data = {}) override;

    // Sends each crash report of the folder once; a report the endpoint took is removed.
    void sendPendingCrashReports();

Q_SIGNALS:
    // An envelope went out (accepted: the endpoint answered 2xx).
    void envelopeSent(bool accepted);

protected:
    void record(Level level, const QString &message, const QVariantMap &attributes) override;

private:
    QJsonObject eventBase(const QString &eventId, const QString &level, const Scope &extra) const;
    void sendEvent(const QString &eventId, const QJsonObject &event,
                   std::function<void(SentryTransport::Delivery)> done = {});
    QJsonObject crashEvent(const CrashHandler::Report &report) const;

    Options m_options;
    SentryTransport *m_transport;
    mutable QMutex m_lock; // guards the scope, the user and the breadcrumbs
    Scope m_scope;
    QString m_userId;
    QList<QJsonObject> m_breadcrumbs;
};
