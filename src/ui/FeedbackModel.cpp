/*
 * Holds the fields of one feedback message and turns them into one POST. send() takes its payload
 * from body() before it first waits, so edits made during the request do not reach it. Whether
 * sending is allowed follows from the text and the sending flag, so setMessage() and setSending()
 * each compare canSend() before and after their change and signal it. The error event id comes
 * from a process-wide source that is read once in the constructor, so that source has to be
 * installed before a model is made.
 */
#include "ui/FeedbackModel.h"

#include <QFile>
#include <QMutex>
#include <QSysInfo>
#include <QTextBoundaryFinder>

#include "BuildConfig.h"
#include "service/APIClient.h"

namespace {

QMutex sourceLock;
// A static inside the function is built on first use, whatever the order in which other statics
// start. The reference carries no protection of its own, so hold sourceLock for as long as it is
// used.
std::function<std::optional<QString>()> &lastErrorEventSource()
{
    static std::function<std::optional<QString>()> source;
    return source;
}

std::optional<QString> readLastErrorEventId()
{
    // The lock stays held while the source runs, so a source must not call
    // setLastErrorEventSource(): QMutex is not recursive and the thread would wait for itself.
    QMutexLocker locker(&sourceLock);
    const auto &source = lastErrorEventSource();
    if (!source)
        return std::nullopt;
    std::optional<QString> id = source();
    if (id && id->isEmpty())
        return std::nullopt;
    return id;
}

std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

// An unset variable and an empty one read the same here, and both fall back to the built-in value.
QString buildValue(const char *environmentName, const char *buildValue)
{
    const QString fromEnvironment = qEnvironmentVariable(environmentName);
    return fromEnvironment.isEmpty() ? QString::fromUtf8(buildValue) : fromEnvironment;
}

// An os-release value: unquoted, or in single or double quotes with
// backslash escapes.
QString osReleaseValue(QStringView raw)
{
    raw = raw.trimmed();
    // The size check keeps a lone quote, which is both first and last character, from being taken
    // for a quoted value.
    if (raw.size() >= 2 && (raw.front() == u'"' || raw.front() == u'\'') && raw.back() == raw.front()) {
        QString value;
        const QStringView inner = raw.mid(1, raw.size() - 2);
        for (qsizetype i = 0; i < inner.size(); ++i) {
            // A backslash is dropped and the character after it kept, so a\"b becomes a"b. A
            // backslash at the very end has nothing to escape and stays.
            if (inner[i] == u'\\' && i + 1 < inner.size())
                ++i;
            value.append(inner[i]);
        }
        return value;
    }
    return raw.toString();
}

// Gives an empty string when the file can't be opened, so callers handle a missing file like one
// with no text. The text ends at the first NUL byte, if there is one.
QString readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Both files are a few hundred bytes; a larger one is not what we expect.
    const QByteArray bytes = file.read(64 * 1024);
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}

}

// m_sharedClient records that no client was given. m_api can't tell that by itself, as a QPointer
// also turns null when a given client is destroyed, and such a model must not switch to the shared
// one.
FeedbackModel::FeedbackModel(APIClient *api, std::optional<QString> meetingId, QObject *parent)
    : QObject(parent), m_api(api), m_sharedClient(!api),
      m_meetingId(meetingId && !meetingId->isEmpty() ? meetingId : std::nullopt), m_errorEventId(readLastErrorEventId())
{}

void FeedbackModel::setLastErrorEventSource(std::function<std::optional<QString>()> source)
{
    QMutexLocker locker(&sourceLock);
    lastErrorEventSource() = std::move(source);
}

void FeedbackModel::setKind(Kind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    Q_EMIT kindChanged();
}

// Walks grapheme boundaries and cuts at the last one counted. With limit 1, an "e", a combining
// accent and an "x" are three units; the first boundary is at 2, so the letter keeps its accent.
QString FeedbackModel::leftCharacters(const QString &text, int limit)
{
    // Cheap exit: fewer UTF-16 units than the limit means fewer characters.
    if (text.size() <= limit)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype position = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        position = next;
        ++count;
    }
    return text.left(position);
}

void FeedbackModel::setMessage(const QString &message)
{
    const QString kept = leftCharacters(message, maximumLength);
    const bool sendBefore = canSend();
    // With 5000 characters stored and a 5001st typed, the cut text equals the stored one but not
    // the given one, so this does not return and the signal goes out.
    if (kept == m_message && kept == message)
        return;
    m_message = kept;
    // Also when a cut text equals the stored one: the editor shows what it was
    // given and must be told to show the stored text again.
    Q_EMIT messageChanged();
    if (canSend() != sendBefore)
        Q_EMIT canSendChanged();
}

void FeedbackModel::setIncludeMeeting(bool on)
{
    if (on == m_includeMeeting)
        return;
    m_includeMeeting = on;
    Q_EMIT includeMeetingChanged();
}

void FeedbackModel::setIncludeError(bool on)
{
    if (on == m_includeError)
        return;
    m_includeError = on;
    Q_EMIT includeErrorChanged();
}

bool FeedbackModel::canSend() const
{
    return !m_sending && !m_message.trimmed().isEmpty();
}

QJsonObject FeedbackModel::body() const
{
    // Indexed by the value of Kind, so the order must match the enum's.
    static const char *kinds[] = {"problem", "idea", "question"};
    QJsonObject body{
        {QStringLiteral("kind"), QString::fromLatin1(kinds[int(m_kind)])},
        {QStringLiteral("message"), m_message.trimmed()},
    };
    if (m_includeMeeting && m_meetingId)
        body.insert(QStringLiteral("meetingId"), *m_meetingId);
    if (m_includeError && m_errorEventId)
        body.insert(QStringLiteral("errorEventId"), *m_errorEventId);
    body.insert(QStringLiteral("client"), clientInfo(m_clientSource));
    return body;
}

QCoro::Task<bool> FeedbackModel::send()
{
    if (!canSend())
        co_return false;
    // This makes canSend() false before the first wait, so a second send() during the request
    // returns false at once.
    setSending(true);
    setFailed(false);
    const QJsonObject payload = body();
    Endpoint endpoint = Endpoint::json("POST", QStringLiteral("/v1/feedback"), payload);
    // The model may be destroyed while the request runs. After the wait, members may be touched
    // only if this pointer is still set.
    QPointer<FeedbackModel> self(this);
    QPointer<APIClient> api = this->api();
    bool accepted = false;
    try {
        // Thrown inside the try so that a lacking client ends on the same path as a failed
        // request.
        if (!api)
            throw std::runtime_error("no service client");
        // The answer must be JSON; its content is not read.
        co_await api->request<Ok>(std::move(endpoint));
        accepted = true;
    } catch (...) {
        // Every failure reads the same to the user; nothing more is kept.
    }
    if (!self)
        co_return accepted;
    // Set before sending ends, so whoever reacts to sendingChanged already finds the final result.
    if (!accepted)
        setFailed(true);
    setSending(false);
    co_return accepted;
}

void FeedbackModel::setSending(bool sending)
{
    if (sending == m_sending)
        return;
    const bool before = canSend();
    m_sending = sending;
    Q_EMIT sendingChanged();
    if (canSend() != before)
        Q_EMIT canSendChanged();
}

void FeedbackModel::setFailed(bool failed)
{
    if (failed == m_failed)
        return;
    m_failed = failed;
    Q_EMIT failedChanged();
}

QString FeedbackModel::systemName(const QString &osRelease)
{
    // A key that occurs twice keeps its last value, because insert() replaces the earlier one.
    QHash<QString, QString> fields;
    for (const QString &line : osRelease.split(u'\n')) {
        const QStringView trimmed = QStringView(line).trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        const qsizetype eq = trimmed.indexOf(u'=');
        // Skips lines without "=" and lines with nothing before it. Only the first "=" splits, so
        // a value may contain more of them.
        if (eq <= 0)
            continue;
        fields.insert(trimmed.left(eq).toString(), osReleaseValue(trimmed.mid(eq + 1)));
    }
    const QString name = fields.value(QStringLiteral("NAME"));
    const QString version = fields.value(QStringLiteral("VERSION_ID"));
    if (!name.isEmpty())
        return version.isEmpty() ? name : name + u' ' + version;
    return fields.value(QStringLiteral("PRETTY_NAME"));
}

QJsonObject FeedbackModel::clientInfo(const ClientSource &source)
{
    // The service knows this client by the desktop recorder's name.
    QJsonObject client{{QStringLiteral("app"), QStringLiteral("macos")}};
    // A version set in the source wins even when empty, and the check below then leaves the field
    // out. Only an unset one falls back to the environment and the build. The build number works
    // the same way.
    const auto version =
        source.version ? source.version : nonEmpty(buildValue("BREVANTO_VERSION", BuildConfig::version));
    const auto build = source.build ? source.build : nonEmpty(buildValue("BREVANTO_BUILD", BuildConfig::build));
    if (version && !version->isEmpty())
        client.insert(QStringLiteral("version"), *version);
    if (build && !build->isEmpty())
        client.insert(QStringLiteral("build"), *build);

    QString system;
    const QStringList osReleasePaths =
        source.osReleasePath.isEmpty()
            ? QStringList{QStringLiteral("/etc/os-release"), QStringLiteral("/usr/lib/os-release")}
            : QStringList{source.osReleasePath};
    // A file that is missing or names no system lets the next path have its turn.
    for (const QString &path : osReleasePaths) {
        system = systemName(readSmallFile(path));
        if (!system.isEmpty())
            break;
    }
    if (system.isEmpty())
        system = QStringLiteral("Linux ") + QSysInfo::kernelVersion();
    client.insert(QStringLiteral("os"), system);

    const QString productPath =
        source.productNamePath.isEmpty() ? QStringLiteral("/sys/class/dmi/id/product_name") : source.productNamePath;
    const QString device = readSmallFile(productPath).trimmed();
    if (!device.isEmpty())
        client.insert(QStringLiteral("device"), device);
    return client;
}

APIClient *FeedbackModel::api() const
{
    return m_sharedClient ? APIClient::shared() : m_api.data();
}
