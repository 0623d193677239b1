/*
 * Runs a view's actions one at a time. beginAction claims the busy flag, the caller starts its
 * coroutine, and finishAction passes it to the static finish, which awaits it and reports the
 * outcome. The setters emit only on a real change.
 */
#include "accounts/AccountViewController.h"

#include "accounts/ActionError.h"

void AccountViewController::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void AccountViewController::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

bool AccountViewController::beginAction()
{
    if (m_busy)
        return false;
    setBusy(true);
    setError({});
    return true;
}

void AccountViewController::finishAction(QCoro::Task<> action, std::function<void()> after)
{
    finish(QPointer<AccountViewController>(this), std::move(action), std::move(after));
}

QCoro::Task<> AccountViewController::finish(QPointer<AccountViewController> self, QCoro::Task<> action,
                                            std::function<void()> after)
{
    std::exception_ptr failure;
    try {
        co_await action;
    } catch (...) {
        failure = std::current_exception();
    }
    // Null once the controller was destroyed during the wait; no member may be used before this
    // check.
    if (!self)
        co_return;
    if (failure)
        self->setError(self->failureText(failure));
    // Busy ends before `after` runs, so `after` can begin another action.
    self->setBusy(false);
    if (after)
        after();
}

QString AccountViewController::failureText(std::exception_ptr failure)
{
    return actionErrorText(failure);
}
