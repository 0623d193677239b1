#pragma once

#include <QCoro/QCoroTask>
#include <QTest>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

// Runs the event loop until a task ends and keeps its value or its exception.
// (QCoro::waitFor never returns when the task throws.) A task that has not
// ended within the limit gives an error outcome instead of hanging the test.
template<typename T> struct TaskOutcome
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;

    bool ok() const { return value.has_value(); }

    // The error as type E, or nullptr when it is something else (or none).
    template<typename E> std::optional<E> errorAs() const
    {
        if (!error)
            return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E &e) {
            return e;
        } catch (...) {}
        return std::nullopt;
    }

    std::string errorText() const
    {
        if (!error)
            return "no error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return std::string(typeid(e).name()) + ": " + e.what();
        } catch (...) {}
        return "unknown error";
    }
};

template<typename T>
TaskOutcome<T> awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    struct State
    {
        bool done = false;
        TaskOutcome<T> outcome;
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> task, std::shared_ptr<State> state) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await task;
                state->outcome.value.emplace();
            } else {
                state->outcome.value.emplace(co_await task);
            }
        } catch (...) {
            state->outcome.error = std::current_exception();
        }
        state->done = true;
    }(std::move(task), state);
    if (!QTest::qWaitFor([&] { return state->done; }, int(limit.count()))) {
        TaskOutcome<T> timedOut;
        timedOut.error = std::make_exception_ptr(std::runtime_error("the task did not end in time"));
        return timedOut;
    }
    return state->outcome;
}
