#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <exception>
#include <functional>

// What every account view's controller shares: the busy state of its one
// action at a time and the error line. An action's outcome is reported only
// while the controller still exists, so a view closed while an action waits is
// never touched again; the store's work itself runs on to its end.
class AccountViewController : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)
public:
    using QObject::QObject;

    bool isBusy() const { return m_busy; }
    QString error() const { return m_error; }
    void setError(const QString &error);

Q_SIGNALS:
    void busyChanged();
    void errorChanged();

protected:
    void setBusy(bool busy);
    // The guard of an action: false while another one runs; otherwise the view
    // turns busy and its error line clears, and the caller starts the action.
    bool beginAction();
    // Waits for an action already started; then, unless the controller has
    // gone, shows its failure (every one, a cancellation included), ends the
    // busy state and runs `after`.
    void finishAction(QCoro::Task<> action, std::function<void()> after = {});
    // The error line's text for a failed action; empty shows none.
    virtual QString failureText(std::exception_ptr failure);

private:
    static QCoro::Task<> finish(QPointer<AccountViewController> self, QCoro::Task<> action,
                                std::function<void()> after);

    bool m_busy = false;
    QString m_error;
};
