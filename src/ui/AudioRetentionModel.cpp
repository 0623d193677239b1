/*
 * Keeps a local copy of the account's retention choice in step with the service. A change goes
 * through save(), which either opens a question that confirm() answers or shows the new period at
 * once and starts runSave(). That sends it, puts the old choice back on failure and reloads in
 * either case. Since the account can change or the model can be destroyed during a request, both
 * are checked again after each wait. The setters emit only on a real change.
 */
#include "ui/AudioRetentionModel.h"

#include "service/APIClient.h"
#include "service/APIError.h"
#include "ui/SettingsTexts.h"

// m_sharedClient records that no client was given. m_api alone could not tell that from a given
// client that has since been destroyed.
AudioRetentionModel::AudioRetentionModel(APIClient *api, QObject *parent)
    : QObject(parent), m_api(api), m_sharedClient(!api)
{}

QCoro::Task<> AudioRetentionModel::load(std::optional<QString> userId)
{
    // The former account's choice and load error go before the request starts, so they are never
    // shown under the new account, even if the load fails.
    if (userId != m_account) {
        m_account = userId;
        setChoice(std::nullopt);
        setLoadError({});
        Q_EMIT accountChanged();
    }
    if (!userId || !api())
        co_return;
    QPointer<AudioRetentionModel> self(this);
    try {
        AudioRetentionChoice answer = co_await api()->audioRetention();
        // During the wait the model may have been destroyed or a load for another user begun; this
        // answer then belongs to nobody on screen.
        if (!self || m_account != userId)
            co_return;
        setLoadError({});
        setChoice(std::move(answer));
    } catch (...) {
        // A refusal must not leave an empty tab: while nothing is shown for
        // this user, say why. A shown choice stays as it was.
        const QString text = SettingsTexts::errorDescription(std::current_exception());
        if (self && m_account == userId && !m_choice && !text.isEmpty())
            setLoadError(text);
    }
}

void AudioRetentionModel::loadFor(const QString &userId)
{
    load(userId.isEmpty() ? std::nullopt : std::optional(userId));
}

bool AudioRetentionModel::allows(std::optional<qint64> days) const
{
    if (!m_choice || !m_choice->maximum)
        return true;
    // Keeping always exceeds every maximum. With a maximum of 30 days, 14 and 30 pass, while 31
    // and no period do not.
    return days && *days <= m_choice->maximum->days;
}

qint64 AudioRetentionModel::meetingsDeletedBy(std::optional<qint64> days) const
{
    if (!m_choice || !days)
        return 0;
    for (const auto &entry : m_choice->wouldDelete) {
        // Only an exact match counts: a period the answer does not list gives 0, and save() then
        // asks no question.
        if (entry.days == *days)
            return entry.meetings;
    }
    return 0;
}

void AudioRetentionModel::save(std::optional<qint64> days, bool confirmed)
{
    if (m_saving || !m_choice)
        return;
    if (m_choice->effective == days || !allows(days))
        return;
    if (!confirmed && days && meetingsDeletedBy(days) >= 1) {
        // The period becomes the inner optional and the outer one is set, which is what opens the
        // question. Nothing is sent until confirm() calls save() again.
        setConfirming(days);
        return;
    }
    // Kept whole so that runSave() can restore it. The shown copy changes only the period and
    // keeps the maximum and the deletion counts until the reload.
    const AudioRetentionChoice previous = *m_choice;
    AudioRetentionChoice shown = previous;
    shown.own = days;
    shown.effective = days;
    setChoice(shown);
    setSaving(true);
    runSave(days, previous, m_account);
}

void AudioRetentionModel::confirm()
{
    if (!m_confirming)
        return;
    // Copied out first, because closing the question clears m_confirming. save() then repeats its
    // checks, since the choice may have changed while the question was open.
    const std::optional<qint64> days = *m_confirming;
    setConfirming(std::nullopt);
    save(days, true);
}

QCoro::Task<> AudioRetentionModel::runSave(std::optional<qint64> days, AudioRetentionChoice previous,
                                           std::optional<QString> account)
{
    QPointer<AudioRetentionModel> self(this);
    std::exception_ptr failure;
    try {
        if (!api())
            throw APIError::signedOut();
        co_await api()->setAudioRetention(days);
    } catch (...) {
        // The failure is stored and handled below, so the reload and the end of saving are reached
        // after a failure too.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The previous value and the error belong to the account the change was
    // made for; another account now signed in must not see either.
    if (failure && m_account == account) {
        setChoice(previous);
        const QString text = SettingsTexts::errorDescription(failure);
        if (!text.isEmpty())
            setError(text);
    }
    // Reloads for whoever is active now, which may not be the account the change was made for.
    // m_saving stays set until this ends, so no second change can start on values about to be
    // replaced.
    const std::optional<QString> current = m_account;
    co_await load(current);
    if (self)
        setSaving(false);
}

int AudioRetentionModel::effectiveDays() const
{
    return m_choice ? toQml(m_choice->effective) : keepAlways;
}

int AudioRetentionModel::maximumDays() const
{
    return hasMaximum() ? int(m_choice->maximum->days) : keepAlways;
}

QString AudioRetentionModel::organizationName() const
{
    return hasMaximum() ? m_choice->maximum->organizationName : QString();
}

void AudioRetentionModel::setChoice(std::optional<AudioRetentionChoice> choice)
{
    // Answers are compared field by field: a reload that brings the same
    // values changes nothing on screen.
    auto same = [](const AudioRetentionChoice &a, const AudioRetentionChoice &b) {
        if (a.own != b.own || a.effective != b.effective || a.maximum.has_value() != b.maximum.has_value())
            return false;
        if (a.maximum
            && (a.maximum->days != b.maximum->days || a.maximum->organizationName != b.maximum->organizationName))
            return false;
        if (a.wouldDelete.size() != b.wouldDelete.size())
            return false;
        for (qsizetype i = 0; i < a.wouldDelete.size(); ++i) {
            if (a.wouldDelete[i].days != b.wouldDelete[i].days
                || a.wouldDelete[i].meetings != b.wouldDelete[i].meetings)
                return false;
        }
        return true;
    };
    // Equal when both are empty, or when both are set and all fields match; same() is never called
    // on an empty choice.
    if (choice.has_value() == m_choice.has_value() && (!choice || same(*choice, *m_choice)))
        return;
    m_choice = std::move(choice);
    Q_EMIT choiceChanged();
}

void AudioRetentionModel::setConfirming(std::optional<std::optional<qint64>> days)
{
    if (days == m_confirming)
        return;
    m_confirming = days;
    Q_EMIT confirmingChanged();
}

void AudioRetentionModel::setError(std::optional<QString> error)
{
    if (error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void AudioRetentionModel::setLoadError(const QString &error)
{
    if (error == m_loadError)
        return;
    m_loadError = error;
    Q_EMIT loadErrorChanged();
}

void AudioRetentionModel::setSaving(bool saving)
{
    if (saving == m_saving)
        return;
    m_saving = saving;
    Q_EMIT savingChanged();
}

APIClient *AudioRetentionModel::api() const
{
    return m_sharedClient ? APIClient::shared() : m_api.data();
}
