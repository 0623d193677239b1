#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QStringList>

#include "intents/AutomationFailure.h"

class APIClient;
class AccountScope;

// One meeting read as a note: its finished reports and its transcript joined
// into one plain text.
struct MeetingNote
{
    QString accountId; // the account the call confirmed
    QString meetingId; // exactly as it was asked for
    QString title;
    QDateTime date; // recorded, else created
    QString content;

    friend bool operator==(const MeetingNote &, const MeetingNote &) = default;
};

// Turns a search text, or identifiers handed out earlier, into meeting notes
// read from the service. Nothing is kept between calls. Each call confirms the
// account at its start, and again before every later request and before it
// answers: it fails rather than return notes of an account that was signed
// out while it ran.
class MeetingNotesSearch
{
public:
    using Failure = AutomationFailure;

    static constexpr int maxQueryLength = 200; // UTF-16 units, after trimming
    static constexpr int maxResults = 5;
    static constexpr int maxIdentifiers = 20; // per notes() call

    explicit MeetingNotesSearch(APIClient &api);

    // Up to five notes: the meetings the service finds for the trimmed text
    // (whole-meeting matches first, then those of matching passages, each
    // once), or the five it lists first for a blank text.
    QCoro::Task<QList<MeetingNote>> search(QString text);

    // The notes of the identifiers, in their order, each meeting once.
    // Identifiers of other accounts and malformed ones are dropped; more than
    // maxIdentifiers fails with tooManyIds before anything is sent.
    QCoro::Task<QList<MeetingNote>> notes(QStringList identifiers);

    // The meeting id of one of the account's note identifiers.
    static std::optional<QString> parseIdentifier(const QString &identifier, const QString &accountId);

    // The reports' and the transcript's text of one meeting: each ready report
    // with content as "<title>\n<content>", then the segments one per line;
    // parts separated by a blank line.
    static QString joinContent(const QList<std::pair<QString, QString>> &reports, const QStringList &segments);

private:
    QCoro::Task<QList<MeetingNote>> details(QStringList meetingIds, const AccountScope &account);
    QCoro::Task<std::optional<MeetingNote>> readMeeting(QString meetingId, const AccountScope &account);

    APIClient &m_api;
};
