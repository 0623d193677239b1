#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <optional>

#include "service/AccountRecords.h"

class APIClient;

// How long the service keeps the audio of the signed-in user's meetings: the
// last answer of GET /v1/audio-retention, the user's changes through PATCH
// /v1/settings (shown at once, then confirmed by a fresh load), and the
// question asked before a change deletes audio. The settings window owns one
// for its lifetime and loads it for the active user. Main thread only.
//
// To QML a period is a whole number of days, or keepAlways (-1) for "as long
// as the meeting exists".
class AudioRetentionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window owns the retention model")

    Q_PROPERTY(bool shown READ isShown NOTIFY choiceChanged)
    Q_PROPERTY(int effectiveDays READ effectiveDays NOTIFY choiceChanged)
    Q_PROPERTY(bool hasMaximum READ hasMaximum NOTIFY choiceChanged)
    Q_PROPERTY(int maximumDays READ maximumDays NOTIFY choiceChanged)
    Q_PROPERTY(QString organizationName READ organizationName NOTIFY choiceChanged)
    Q_PROPERTY(bool confirmationPending READ isConfirmationPending NOTIFY confirmingChanged)
    Q_PROPERTY(int confirmingDays READ confirmingDays NOTIFY confirmingChanged)
    Q_PROPERTY(int confirmingMeetings READ confirmingMeetings NOTIFY confirmingChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(bool saving READ isSaving NOTIFY savingChanged)
    Q_PROPERTY(QString account READ accountText NOTIFY accountChanged)

public:
    static constexpr int keepAlways = -1;

    // `api` null: the process's client.
    explicit AudioRetentionModel(APIClient *api = nullptr, QObject *parent = nullptr);

    const std::optional<AudioRetentionChoice> &choice() const { return m_choice; }
    const std::optional<std::optional<qint64>> &confirming() const { return m_confirming; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &account() const { return m_account; }
    bool isSaving() const { return m_saving; }

    // Loads the choice of `userId` (none: nobody active, which hides the
    // section). Never throws.
    QCoro::Task<> load(std::optional<QString> userId);
    // Changes the period (none: keep always). Choices the section must not
    // make, and every choice while a save runs, are ignored; a change that
    // deletes audio at once waits for `confirmed`. Returns at once.
    void save(std::optional<qint64> days, bool confirmed);
    // Whether the organisation's maximum allows the period.
    bool allows(std::optional<qint64> days) const;
    // The meetings whose audio the period would delete right away (0: none).
    qint64 meetingsDeletedBy(std::optional<qint64> days) const;

    // For QML: days < 0 means keep always. An empty id: nobody active.
    Q_INVOKABLE void loadFor(const QString &userId);
    Q_INVOKABLE void choose(int days) { save(fromQml(days), false); }
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void dismissConfirmation() { setConfirming(std::nullopt); }
    Q_INVOKABLE void dismissError() { setError(std::nullopt); }
    Q_INVOKABLE bool allowsDays(int days) const { return allows(fromQml(days)); }

    bool isShown() const { return m_choice.has_value(); }
    int effectiveDays() const;
    bool hasMaximum() const { return m_choice && m_choice->maximum; }
    int maximumDays() const;
    QString organizationName() const;
    bool isConfirmationPending() const { return m_confirming.has_value(); }
    int confirmingDays() const { return m_confirming ? toQml(*m_confirming) : keepAlways; }
    int confirmingMeetings() const { return m_confirming ? int(meetingsDeletedBy(*m_confirming)) : 0; }
    QString errorText() const { return m_error.value_or(QString()); }
    QString loadError() const { return m_loadError; }
    QString accountText() const { return m_account.value_or(QString()); }

Q_SIGNALS:
    void choiceChanged();
    void confirmingChanged();
    void errorChanged();
    void loadErrorChanged();
    void savingChanged();
    void accountChanged();

private:
    static std::optional<qint64> fromQml(int days) { return days < 0 ? std::nullopt : std::optional<qint64>(days); }
    static int toQml(std::optional<qint64> days) { return days ? int(*days) : keepAlways; }
    QCoro::Task<> runSave(std::optional<qint64> days, AudioRetentionChoice previous, std::optional<QString> account);
    void setChoice(std::optional<AudioRetentionChoice> choice);
    void setConfirming(std::optional<std::optional<qint64>> days);
    void setError(std::optional<QString> error);
    void setLoadError(const QString &error);
    void setSaving(bool saving);

    // The client given at construction; none given: the process's own.
    APIClient *api() const;
    QPointer<APIClient> m_api;
    bool m_sharedClient;
    std::optional<AudioRetentionChoice> m_choice;
    // Outer: a question is open; inner: the period it asks about.
    std::optional<std::optional<qint64>> m_confirming;
    std::optional<QString> m_error;
    QString m_loadError;
    std::optional<QString> m_account;
    bool m_saving = false;
};
