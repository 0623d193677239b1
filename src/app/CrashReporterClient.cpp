/*
 * Sends errors, log records and the crash reports of earlier runs to a Sentry endpoint as
 * envelopes. configureCrashReporting() creates the client, makes it the process-wide reporter,
 * installs the crash handler and then sends the reports left on disk. Errors and crashes both
 * start from eventBase(), which merges scope, user and breadcrumbs under m_lock, and leave through
 * sendEvent(). Log records take their own path in record() and also become breadcrumbs for later
 * errors. Messages, tag values and context maps pass through ReportScrubber on the way.
 */
#include "app/CrashReporterClient.h"

#include <QDateTime>
#include <QTimeZone>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSysInfo>
#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

#include "BuildConfig.h"
#include "app/AppLog.h"
#include "app/RequestTraces.h"
#include "platform/ReportScrubber.h"
#include "platform/SentryEnvelope.h"
#include "platform/SentryTransport.h"
#include "service/AppConfig.h"

namespace {

QString nowText()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString demangled(const char *name)
{
    int status = 0;
    // The returned buffer comes from malloc, hence the free below, which also accepts null.
    // "St13runtime_error" becomes "std::runtime_error"; a name that cannot be demangled is
    // returned unchanged.
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString out = QString::fromUtf8(status == 0 && readable ? readable : name);
    std::free(readable);
    return out;
}

QJsonObject toJson(const QHash<QString, QString> &tags)
{
    QJsonObject out;
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        out.insert(it.key(), ReportScrubber::text(it.value()));
    return out;
}

// A structured log attribute: {"value": …, "type": "string" | "boolean" | "integer" | "double"}.
QJsonObject logAttribute(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return {{QStringLiteral("value"), value.toBool()}, {QStringLiteral("type"), QStringLiteral("boolean")}};
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return {{QStringLiteral("value"), value.toLongLong()}, {QStringLiteral("type"), QStringLiteral("integer")}};
    case QMetaType::Double:
        return {{QStringLiteral("value"), value.toDouble()}, {QStringLiteral("type"), QStringLiteral("double")}};
    // Other types are sent as text, scrubbed because they may hold anything; a value with no
    // string form becomes an empty string.
    default:
        return {{QStringLiteral("value"), ReportScrubber::text(value.toString())},
                {QStringLiteral("type"), QStringLiteral("string")}};
    }
}

QString settingOrBuild(const char *environmentName, const char *buildValue)
{
    // A variable that is set but empty counts as unset, so the value from the build is used.
    const QString fromEnvironment = qEnvironmentVariable(environmentName);
    return fromEnvironment.isEmpty() ? QString::fromUtf8(buildValue) : fromEnvironment;
}

}

QString CrashReporterClient::releaseName(const QString &version, const QString &build)
{
    // Version 1.4 with build 27 ends in "@1.4+27"; equal values give just "@1.4", and two empty
    // ones "@0".
    const QString shortVersion = version.isEmpty() ? QStringLiteral("0") : version;
    const QString buildNumber = build.isEmpty() ? QStringLiteral("0") : build;
    QString name = QStringLiteral("brevanto-macos@") + shortVersion;
    if (buildNumber != shortVersion)
        name += u'+' + buildNumber;
    return name;
}

QString CrashReporterClient::defaultCrashFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/Crashes");
}

CrashReporterClient *CrashReporterClient::configureCrashReporting(QObject *parent)
{
    // When this returns null, no instance has been set, so the do-nothing reporter stays in place
    // and callers work as before.
    const QString endpoint = AppConfig::reporterEndpoint();
    if (endpoint.trimmed().isEmpty())
        return nullptr; // a build without an endpoint reports nothing
    const auto dsn = SentryDsn::parse(endpoint);
    if (!dsn) {
        qCWarning(lcReporter) << "the reporter endpoint is not an https DSN; nothing is reported";
        return nullptr;
    }
    Options options;
    options.dsn = *dsn;
    options.release = releaseName(settingOrBuild("BREVANTO_VERSION", BuildConfig::version),
                                  settingOrBuild("BREVANTO_BUILD", BuildConfig::build));
    options.crashFolder = defaultCrashFolder();
    auto *client = new CrashReporterClient(std::move(options), parent);
    CrashReporter::setInstance(client);
    // The folder and release are read from the client because options was moved into it above. A
    // failed install is only logged; errors and records are still sent.
    if (!CrashHandler::install(client->m_options.crashFolder, client->m_options.release.toUtf8()))
        qCWarning(lcReporter) << "crash reports cannot be kept: the folder cannot be made";
    client->sendPendingCrashReports();
    // A share of the service's requests is traced too (see RequestTraces).
    RequestTracer::setInstance(new RequestTraces(RequestTraces::optionsFor(*dsn, client->m_options.release), client));
    return client;
}

// The transport is built from m_options, not from the moved-from parameter, so m_options has to be
// declared before m_transport in the class.
CrashReporterClient::CrashReporterClient(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_transport(new SentryTransport(
          m_options.dsn, QStringLiteral("brevanto-linux/%1").arg(QString::fromLatin1(BuildConfig::version)),
          m_options.network, this))
{
    // Every scope says which client this is.
    m_scope.tags.insert(QStringLiteral("service"), QStringLiteral("macos"));
    connect(m_transport, &SentryTransport::finished, this, &CrashReporterClient::envelopeSent);
}

CrashReporterClient::~CrashReporterClient()
{
    // The client steps down only if it is still the current one; otherwise destroying a replaced
    // client would switch off its successor.
    if (&CrashReporter::instance() == this)
        CrashReporter::setInstance(nullptr);
}

void CrashReporterClient::setUser(const QString &id)
{
    // m_lock guards the user id, the scope and the breadcrumbs, which eventBase() reads together.
    QMutexLocker locker(&m_lock);
    m_userId = id;
}

void CrashReporterClient::configureScope(const ScopeEdit &edit)
{
    QMutexLocker locker(&m_lock);
    // The callback runs with m_lock held, so it must not call back into methods that take the same
    // lock.
    edit(m_scope);
}

void CrashReporterClient::addBreadcrumb(const QString &category, const QString &message, const QVariantMap &data)
{
    QVariantMap cleaned = data;
    // Neither the query of a request nor its address's query is kept.
    cleaned.remove(QStringLiteral("http.query"));
    cleaned.remove(QStringLiteral("http.fragment"));
    // The address gets its own cleaning first, and the whole map is scrubbed again when it is
    // attached below.
    if (cleaned.contains(QStringLiteral("url")))
        cleaned.insert(QStringLiteral("url"), ReportScrubber::address(cleaned.value(QStringLiteral("url")).toString()));
    QJsonObject crumb{{QStringLiteral("timestamp"), nowText()},
                      {QStringLiteral("category"), category},
                      {QStringLiteral("message"), ReportScrubber::text(message)},
                      {QStringLiteral("level"), QStringLiteral("info")}};
    if (!cleaned.isEmpty())
        crumb.insert(QStringLiteral("data"), QJsonObject::fromVariantMap(ReportScrubber::map(cleaned)));
    // The lock is taken only once the crumb is complete, so the scrubbing does not hold up other
    // threads.
    QMutexLocker locker(&m_lock);
    m_breadcrumbs.append(crumb);
    // The oldest crumbs go first, leaving the latest maxBreadcrumbs.
    while (m_breadcrumbs.size() > maxBreadcrumbs)
        m_breadcrumbs.removeFirst();
}

QJsonObject CrashReporterClient::eventBase(const QString &eventId, const QString &level, const Scope &extra) const
{
    // The lock is held until the event is complete, so user, scope and crumbs belong to the same
    // moment. Callers must not hold it already.
    QMutexLocker locker(&m_lock);
    // Working on a copy keeps the extra tags and contexts in this one event; where a key exists in
    // both, the extra value wins.
    Scope scope = m_scope;
    for (auto it = extra.tags.cbegin(); it != extra.tags.cend(); ++it)
        scope.tags.insert(it.key(), it.value());
    for (auto it = extra.contexts.cbegin(); it != extra.contexts.cend(); ++it)
        scope.contexts.insert(it.key(), it.value());
    QJsonObject contexts{
        {QStringLiteral("os"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Linux")},
                                           {QStringLiteral("version"), QSysInfo::kernelVersion()},
                                           {QStringLiteral("pretty_name"), QSysInfo::prettyProductName()}}}};
    // These go in after the built-in "os" entry, so a scope context with that name replaces it.
    for (auto it = scope.contexts.cbegin(); it != scope.contexts.cend(); ++it)
        contexts.insert(it.key(), QJsonObject::fromVariantMap(ReportScrubber::map(it.value())));
    QJsonObject event{{QStringLiteral("event_id"), eventId},
                      {QStringLiteral("timestamp"), nowText()},
                      {QStringLiteral("platform"), QStringLiteral("native")},
                      {QStringLiteral("level"), level},
                      {QStringLiteral("release"), m_options.release},
                      {QStringLiteral("environment"), m_options.environment},
                      {QStringLiteral("tags"), toJson(scope.tags)},
                      {QStringLiteral("contexts"), contexts}};
    // An empty id, as set on sign-out, leaves the user out of the event altogether.
    if (!m_userId.isEmpty())
        event.insert(QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), m_userId}});
    QJsonArray crumbs;
    // The crumbs are copied and not cleared, so a later event can carry them again.
    for (const QJsonObject &crumb : m_breadcrumbs)
        crumbs.append(crumb);
    if (!crumbs.isEmpty())
        event.insert(QStringLiteral("breadcrumbs"), QJsonObject{{QStringLiteral("values"), crumbs}});
    return event;
}

QString CrashReporterClient::capture(std::exception_ptr error, const ScopeEdit &edit)
{
    QString type = QStringLiteral("Error");
    QString value;
    try {
        // Rethrowing is how the type behind an exception_ptr is reached. Rethrowing a null one is
        // undefined behaviour, so that case is reported as "Error" with an empty value.
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        type = demangled(typeid(e).name());
        value = QString::fromUtf8(e.what());
    } catch (...) {
        value = QStringLiteral("an error that is no std::exception");
    }
    // The edit gets a fresh scope, so what a caller adds for this error does not stay for the
    // next.
    Scope extra;
    if (edit)
        edit(extra);
    // The same id goes into the event, the envelope header and the return value, so a caller can
    // refer to exactly this report.
    const QString eventId = SentryEnvelope::newId();
    QJsonObject event = eventBase(eventId, QStringLiteral("error"), extra);
    event.insert(QStringLiteral("exception"),
                 QJsonObject{{QStringLiteral("values"),
                              QJsonArray{QJsonObject{{QStringLiteral("type"), type},
                                                     {QStringLiteral("value"), ReportScrubber::text(value)}}}}});
    sendEvent(eventId, event);
    return eventId;
}

void CrashReporterClient::sendEvent(const QString &eventId, const QJsonObject &event,
                                    std::function<void(SentryTransport::Delivery)> done)
{
    const QJsonObject header{{QStringLiteral("event_id"), eventId},
                             {QStringLiteral("sent_at"), nowText()},
                             {QStringLiteral("dsn"), m_options.dsn.raw}};
    const QByteArray envelope = SentryEnvelope::build(
        header, {{"event", QJsonDocument(event).toJson(QJsonDocument::Compact), "application/json", 0}});
    // What the feedback form links to: the last event that went out.
    noteErrorEvent(eventId);
    // capture() passes no callback; crash reports do, because their files depend on how the
    // delivery ended.
    m_transport->deliver(envelope, std::move(done));
}

void CrashReporterClient::record(Level level, const QString &message, const QVariantMap &attributes)
{
    // The log format spells the level "warn"; any level other than warning is sent as "info".
    const QString levelText = level == Level::warning ? QStringLiteral("warn") : QStringLiteral("info");
    QJsonObject jsonAttributes{{QStringLiteral("sentry.release"), logAttribute(m_options.release)},
                               {QStringLiteral("sentry.environment"), logAttribute(m_options.environment)}};
    // The caller's attributes are inserted after the release and environment, so one with the same
    // key replaces them.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        jsonAttributes.insert(it.key(), logAttribute(it.value()));
    // Each record gets a trace id of its own, so records are not linked to each other through it.
    const QString traceId = SentryEnvelope::newId();
    // The time is in seconds with the milliseconds as a fraction: 1500 ms becomes 1.5.
    const QJsonObject log{{QStringLiteral("timestamp"), double(QDateTime::currentMSecsSinceEpoch()) / 1000.0},
                          {QStringLiteral("trace_id"), traceId},
                          {QStringLiteral("level"), levelText},
                          {QStringLiteral("body"), ReportScrubber::text(message)},
                          {QStringLiteral("attributes"), jsonAttributes}};
    const QJsonObject payload{{QStringLiteral("items"), QJsonArray{log}}};
    const QJsonObject header{{QStringLiteral("sent_at"), nowText()}, {QStringLiteral("dsn"), m_options.dsn.raw}};
    m_transport->send(SentryEnvelope::build(header, {{"log", QJsonDocument(payload).toJson(QJsonDocument::Compact),
                                                      "application/vnd.sentry.items.log+json", 1}}));
    // Records also tell what led up to a later error.
    addBreadcrumb(QStringLiteral("log"), message, attributes);
}

QJsonObject CrashReporterClient::crashEvent(const CrashHandler::Report &report) const
{
    const QString eventId = SentryEnvelope::newId();
    // The event starts from the data of this run, and the lines below replace what belongs to the
    // crashed one. A report without a release keeps the current release name.
    QJsonObject event = eventBase(eventId, QStringLiteral("fatal"), {});
    event.remove(QStringLiteral("breadcrumbs")); // those of this run, not of the crashed one
    if (!report.release.isEmpty())
        event.insert(QStringLiteral("release"), report.release);
    event.insert(QStringLiteral("timestamp"),
                 QDateTime::fromSecsSinceEpoch(report.time, QTimeZone::utc()).toString(Qt::ISODate));
    // Frames go outermost first.
    QJsonArray frames;
    for (auto it = report.frames.crbegin(); it != report.frames.crend(); ++it) {
        const QString &line = *it;
        QJsonObject frame;
        // A line such as "/opt/x/tool(_Z3runv+0x1c) [0x55d0]" gives the package "tool", the
        // function "run()" and the address "0x55d0".
        const qsizetype open = line.indexOf(u'(');
        const qsizetype close = line.indexOf(u')', open);
        const qsizetype bracket = line.lastIndexOf(u'[');
        // The module's file name only: its folder may name the user (~/Applications/…).
        const QString module = line.left(open < 0 ? bracket : open).trimmed();
        frame.insert(QStringLiteral("package"), module.section(u'/', -1));
        if (open >= 0 && close > open) {
            const QString symbol = line.mid(open + 1, close - open - 1);
            // The part before the plus sign is the symbol. For "(+0x1c)" it is empty, and the
            // frame goes out without a function but still with its address.
            const QString function = symbol.section(u'+', 0, 0);
            if (!function.isEmpty())
                frame.insert(QStringLiteral("function"), demangled(function.toLatin1().constData()));
        }
        // Cutting the last character removes the closing bracket, which relies on the line ending
        // with it.
        if (bracket >= 0)
            frame.insert(QStringLiteral("instruction_addr"), line.mid(bracket + 1).chopped(1));
        frames.append(frame);
    }
    // The signal's name serves as both the exception type and part of its text, and "handled" is
    // false because the process ended with it.
    const QString name = CrashHandler::signalName(report.signal);
    event.insert(QStringLiteral("exception"),
                 QJsonObject{{QStringLiteral("values"),
                              QJsonArray{QJsonObject{
                                  {QStringLiteral("type"), name},
                                  {QStringLiteral("value"), QStringLiteral("Brevanto stopped with %1").arg(name)},
                                  {QStringLiteral("mechanism"),
                                   QJsonObject{{QStringLiteral("type"), QStringLiteral("signalhandler")},
                                               {QStringLiteral("handled"), false}}},
                                  {QStringLiteral("stacktrace"), QJsonObject{{QStringLiteral("frames"), frames}}}}}}});
    return event;
}

void CrashReporterClient::sendPendingCrashReports()
{
    // An empty folder setting means that no crash reports are kept, so there is nothing to look
    // for.
    if (m_options.crashFolder.isEmpty())
        return;
    const QList<CrashHandler::Report> reports = CrashHandler::pending(m_options.crashFolder);
    for (const CrashHandler::Report &report : reports) {
        // The event is built anew on each launch, so a report that is sent again goes out under a
        // new event id.
        const QJsonObject event = crashEvent(report);
        // The callback may run after this loop has ended, so it holds its own copy of the path and
        // nothing of the report or the client.
        const QString path = report.path;
        // Removed once the endpoint has it, or has refused it for good (it
        // would refuse it at every launch); kept for the next launch otherwise.
        sendEvent(event.value(QStringLiteral("event_id")).toString(), event,
                  [path](SentryTransport::Delivery delivery) {
                      // Returning here keeps the file; both other outcomes reach the removal
                      // below.
                      if (delivery == SentryTransport::Delivery::failed) {
                          qCInfo(lcReporter) << "a crash report is kept for the next launch";
                          return;
                      }
                      if (delivery == SentryTransport::Delivery::refused)
                          qCWarning(lcReporter) << "the endpoint refused a crash report; it is dropped";
                      QFile::remove(path);
                  });
    }
}
