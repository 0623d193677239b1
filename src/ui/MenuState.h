#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/AppModel.h"

// What the menu window shows, worked out from the coordinator's stores: which of
// its five contents, the footer's buttons, the setup card and the row of a
// waiting update. It re-reads them whenever one of the stores it follows
// changes, and never on the recorder's clock or levels. Main thread only.
class MenuState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(AppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(Content content READ content NOTIFY changed)
    // The recorder is recording or paused.
    Q_PROPERTY(bool recorderActive READ recorderActive NOTIFY changed)
    // The finish-setup card above the new-recording section.
    Q_PROPERTY(bool showSetupCard READ showSetupCard NOTIFY changed)
    // Footer: the web-app button (anyone signed in), the feedback button (the
    // active user), and quitting (only while nothing is recorded).
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool hasActiveUser READ hasActiveUser NOTIFY changed)
    Q_PROPERTY(bool canQuit READ canQuit NOTIFY changed)
    // Why a downloaded update waits, as the row says it; "" draws no row.
    Q_PROPERTY(QString updateWaitingText READ updateWaitingText NOTIFY changed)

public:
    enum class Content { Loading, SignedOut, Beta, Terms, Recording };
    Q_ENUM(Content)

    explicit MenuState(QObject *parent = nullptr);

    AppModel *model() const;
    void setModel(AppModel *model);

    Content content() const { return m_content; }
    bool recorderActive() const { return m_recorderActive; }
    bool showSetupCard() const { return m_showSetupCard; }
    bool signedIn() const { return m_signedIn; }
    bool hasActiveUser() const { return m_hasActiveUser; }
    bool canQuit() const { return m_canQuit; }
    QString updateWaitingText() const { return m_updateWaitingText; }

    // The window came on screen: the calendars are refreshed unless a refresh runs.
    Q_INVOKABLE void opened();
    // Opens the web app in the browser.
    Q_INVOKABLE void openWebApp();

public Q_SLOTS:
    // Reads the stores again.
    void update();

Q_SIGNALS:
    void modelChanged();
    void changed();

private:
    template<typename Object, typename... Signals> void follow(Object *object, Signals... signalList);
    void followAll(QObject *object);

    QPointer<AppModel> m_model;
    QList<QPointer<QObject>> m_followed;

    Content m_content = Content::Loading;
    bool m_recorderActive = false;
    bool m_showSetupCard = false;
    bool m_signedIn = false;
    bool m_hasActiveUser = false;
    bool m_canQuit = true;
    QString m_updateWaitingText;
};
