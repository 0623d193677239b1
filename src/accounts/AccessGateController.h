#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include "accounts/AuthStore.h"

// What the closed-beta and terms views run: asking for access, checking it
// again, accepting the terms and signing out, each with its busy state and the
// error line; and the quiet access check when a view comes on screen. The
// signed-in user's access and address are read from the store. A view that
// goes away while an action waits is not touched again.
class AccessGateController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(bool signingOut READ isSigningOut NOTIFY signingOutChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // "new", "requested", "approved" or "denied"; empty while nobody is signed in.
    Q_PROPERTY(QString access READ access NOTIFY userChanged)
    Q_PROPERTY(QString email READ email NOTIFY userChanged)
public:
    explicit AccessGateController(QObject *parent = nullptr);

    AuthStore *store() const { return m_store; }
    void setStore(AuthStore *store);
    bool isBusy() const { return m_busy; }
    bool isSigningOut() const { return m_signingOut; }
    QString error() const { return m_error; }
    QString access() const;
    QString email() const;

    Q_INVOKABLE void requestAccess();
    Q_INVOKABLE void checkAccess();
    Q_INVOKABLE void acceptTerms();
    Q_INVOKABLE void signOut();
    // The check a view runs when it comes on screen: its failure shows nothing
    // and it leaves `busy` alone.
    Q_INVOKABLE void checkQuietly();

signals:
    void storeChanged();
    void busyChanged();
    void signingOutChanged();
    void errorChanged();
    void userChanged();

private:
    void setBusy(bool busy);
    void setSigningOut(bool signingOut);
    void setError(const QString &error);
    void start(QCoro::Task<> action);
    static QCoro::Task<> finish(QPointer<AccessGateController> self, QCoro::Task<> action);
    static QCoro::Task<> finishSignOut(QPointer<AccessGateController> self, QCoro::Task<> action);
    static QCoro::Task<> dropFailure(QCoro::Task<> action);

    QPointer<AuthStore> m_store;
    bool m_busy = false;
    bool m_signingOut = false;
    QString m_error;
};
