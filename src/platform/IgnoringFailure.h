#pragma once

#include <QCoro/QCoroTask>

// Runs fire-and-forget work whose failure changes nothing for the caller (a
// language sync, an access check): the failure ends the task quietly instead of
// escaping into the event loop.
inline QCoro::Task<> ignoringFailure(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {}
}
