#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>

class APIClient;

// One feedback message while the user writes it, and its one-time send to
// POST /v1/feedback: what kind it is, its text (at most 5000 characters as
// the user sees them), and whether the id of the last recording's meeting
// and of the last error event reported since launch go with it. The feedback
// window makes a new one each time it comes on screen. Main thread only.
class FeedbackModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The feedback window makes its models")

    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool includeMeeting READ includeMeeting WRITE setIncludeMeeting NOTIFY includeMeetingChanged)
    Q_PROPERTY(bool includeError READ includeError WRITE setIncludeError NOTIFY includeErrorChanged)
    Q_PROPERTY(bool hasMeeting READ hasMeeting CONSTANT)
    Q_PROPERTY(bool hasErrorEvent READ hasErrorEvent CONSTANT)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(bool sending READ isSending NOTIFY sendingChanged)
    Q_PROPERTY(bool failed READ hasFailed NOTIFY failedChanged)

public:
    enum class Kind { problem, idea, question };
    Q_ENUM(Kind)

    static constexpr int maximumLength = 5000;

    // Where the description of this machine and build comes from.
    struct ClientSource
    {
        QString osReleasePath;          // empty: /etc/os-release, then /usr/lib/os-release
        QString productNamePath;        // the device model; empty: /sys/class/dmi/id/product_name
        std::optional<QString> version; // none: the build's own
        std::optional<QString> build;
    };

    // `meetingId`: the service meeting of the user's last recording, if any.
    // The id of the last error event is read now, once.
    FeedbackModel(APIClient *api, std::optional<QString> meetingId, QObject *parent = nullptr);

    // The process's source of the last error event's id; the crash reporter's
    // owner installs it. Without one, no error event id is offered.
    static void setLastErrorEventSource(std::function<std::optional<QString>()> source);

    const std::optional<QString> &meetingId() const { return m_meetingId; }
    const std::optional<QString> &errorEventId() const { return m_errorEventId; }

    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    QString message() const { return m_message; }
    // Keeps the first 5000 characters of what it is given.
    void setMessage(const QString &message);
    bool includeMeeting() const { return m_includeMeeting; }
    void setIncludeMeeting(bool on);
    bool includeError() const { return m_includeError; }
    void setIncludeError(bool on);
    bool hasMeeting() const { return m_meetingId.has_value(); }
    bool hasErrorEvent() const { return m_errorEventId.has_value(); }
    bool isSending() const { return m_sending; }
    bool hasFailed() const { return m_failed; }
    bool canSend() const;

    // Sends the message; true when the service accepted it. Never throws: a
    // failure of any kind sets `failed` and keeps everything entered.
    QCoro::Task<bool> send();

    // The request body for the current fields.
    QJsonObject body() const;
    void setClientSource(ClientSource source) { m_clientSource = std::move(source); }

    // This machine and build as the "client" object: the service's name for
    // this client, the version and build, the distribution and its version,
    // and the device model where the firmware names it.
    static QJsonObject clientInfo(const ClientSource &source);
    // "Debian GNU/Linux 12" from an os-release file's text; empty when it
    // names nothing.
    static QString systemName(const QString &osRelease);
    // The first `limit` characters as the user sees them (a letter with its
    // accents, an emoji, count as one).
    static QString leftCharacters(const QString &text, int limit);

Q_SIGNALS:
    void kindChanged();
    void messageChanged();
    void includeMeetingChanged();
    void includeErrorChanged();
    void canSendChanged();
    void sendingChanged();
    void failedChanged();

private:
    void setSending(bool sending);
    void setFailed(bool failed);

    // The client given at construction; none given: the process's own.
    APIClient *api() const;
    QPointer<APIClient> m_api;
    bool m_sharedClient;
    std::optional<QString> m_meetingId;
    std::optional<QString> m_errorEventId;
    Kind m_kind = Kind::problem;
    QString m_message;
    bool m_includeMeeting = false;
    bool m_includeError = false;
    bool m_sending = false;
    bool m_failed = false;
    ClientSource m_clientSource;
};
