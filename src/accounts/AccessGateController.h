#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>

#include "accounts/AccountViewController.h"
#include "accounts/AuthStore.h"

// What the closed-beta and terms views run: asking for access, checking it
// again, accepting the terms and signing out, each with its busy state and the
// error line; and the quiet access check when a view comes on screen. The
// signed-in user's access and address are read from the store. A view that
// goes away while an action waits is not touched again.
class AccessGateController : public AccountViewController
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AuthStore *store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool signingOut READ isSigningOut NOTIFY signingOutChanged)
    // "new", "requested", "approved" or "denied"; empty while nobody is signed in.
    Q_PROPERTY(QString access READ access NOTIFY userChanged)
    Q_PROPERTY(QString email READ email NOTIFY userChanged)
public:
    explicit AccessGateController(QObject *parent = nullptr);

    AuthStore *store() const { return m_store; }
    void setStore(AuthStore *store);
    bool isSigningOut() const { return m_signingOut; }
    QString access() const;
    QString email() const;

    Q_INVOKABLE void requestAccess();
    Q_INVOKABLE void checkAccess();
    Q_INVOKABLE void acceptTerms();
    Q_INVOKABLE void signOut();
    // The check a view runs when it comes on screen: its failure shows nothing
    // and it leaves `busy` alone.
    Q_INVOKABLE void checkQuietly();

Q_SIGNALS:
    void storeChanged();
    void signingOutChanged();
    void userChanged();

private:
    void setSigningOut(bool signingOut);
    static QCoro::Task<> finishSignOut(QPointer<AccessGateController> self, QCoro::Task<> action);

    QPointer<AuthStore> m_store;
    bool m_signingOut = false;
};
