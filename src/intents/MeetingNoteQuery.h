#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QUrl>

#include "intents/MeetingNoteEntity.h"

class APIClient;
class BrowserLauncher;

// The meeting notes as automation offers them: found by text, resolved from
// identifiers handed out earlier, opened in the web app; and the folder and
// account that hold them. Every read goes through the meeting-notes search or
// the account check, so nothing of one account is resolved for another.
class MeetingNoteQuery
{
public:
    MeetingNoteQuery(APIClient &api, QUrl webBase, BrowserLauncher &browser);

    QCoro::Task<QList<MeetingNoteEntity>> entities(QStringList identifiers);
    // A blank text gives the five meetings the service lists first.
    QCoro::Task<QList<MeetingNoteEntity>> entitiesMatching(QString text);
    QCoro::Task<QList<MeetingNoteEntity>> suggestedEntities();

    // The account's folder when its identifier is among them; else nothing.
    QCoro::Task<QList<MeetingNotesFolderEntity>> folders(QStringList identifiers);
    // The account when its id is among them; else nothing.
    QCoro::Task<QList<MeetingNotesAccountEntity>> accounts(QStringList identifiers);

    // Reads the meeting afresh and opens its page. Gone, of another account,
    // or no usable web address: unavailable; the browser cannot start:
    // openFailed.
    QCoro::Task<> open(QString identifier);

    // What a search came to, for the user: "Found 3 matching meetings." or
    // "No meeting notes found.", in the interface language.
    static QString foundText(qsizetype count);

private:
    APIClient &m_api;
    QUrl m_webBase;
    BrowserLauncher &m_browser;
};
