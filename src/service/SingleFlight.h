#pragma once

#include <QCoro/QCoroTask>
#include <QTimer>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "service/TransportError.h"

// Work that must not run twice at once (a token refresh, an access check): the
// first caller starts it, every caller that comes while it runs awaits the same
// outcome, value or error. A QCoro task can be awaited only once, hence this
// small shared result of its own.
//
// Not thread-safe: use it from the one thread its owner lives on.
template<typename T = void> class SingleFlight
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct Flight
    {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;

        void finish()
        {
            done = true;
            resumeWaiters();
        }

        void resumeWaiters()
        {
            // A waiter may start the next flight while it runs; this flight's
            // own list is taken first.
            auto resumeNow = std::move(waiters);
            for (auto handle : resumeNow)
                handle.resume();
        }
    };

    struct Slot
    {
        std::shared_ptr<Flight> current;
    };

    struct Awaiter
    {
        std::shared_ptr<Flight> flight;
        bool await_ready() const noexcept { return flight->done; }
        void await_suspend(std::coroutine_handle<> handle) { flight->waiters.push_back(handle); }
        Value await_resume() const
        {
            if (flight->error)
                std::rethrow_exception(flight->error);
            return *flight->value;
        }
    };

public:
    SingleFlight() = default;
    SingleFlight(const SingleFlight &) = delete;
    SingleFlight &operator=(const SingleFlight &) = delete;

    bool isRunning() const { return m_slot->current != nullptr; }

    // Joins the flight under way, or starts one with `start` (a callable
    // returning QCoro::Task<T>), which is called only when none is running.
    // Pass a named callable: GCC 12 destroys a temporary bound to a reference
    // inside a co_await expression twice, so co_await run([..] { .. }) with
    // captures that own something corrupts them.
    template<typename Start> QCoro::Task<T> run(Start &&start)
    {
        std::shared_ptr<Flight> flight = m_slot->current;
        if (!flight) {
            flight = std::make_shared<Flight>();
            m_slot->current = flight;
            QCoro::Task<T> work;
            try {
                work = std::forward<Start>(start)();
            } catch (...) {
                m_slot->current.reset();
                throw;
            }
            drive(m_slot, flight, std::move(work));
        }
        return wait(std::move(flight));
    }

    // Ends the flight under way for everyone waiting on it, with a
    // CancellationError; its own outcome is dropped when it comes. The next
    // run() starts afresh.
    //
    // The waiters resume from the event loop, never inside this call: the
    // caller is usually half-way through changing what the flight was about
    // (the tokens of a session that just ended), and a waiter that went on at
    // once would still see the old state and act on it.
    void cancel()
    {
        std::shared_ptr<Flight> flight = std::exchange(m_slot->current, nullptr);
        if (!flight || flight->done)
            return;
        flight->error = std::make_exception_ptr(CancellationError{});
        flight->done = true;
        QTimer::singleShot(0, [flight] { flight->resumeWaiters(); });
    }

private:
    static QCoro::Task<T> wait(std::shared_ptr<Flight> flight)
    {
        // A named awaiter: GCC 12 also destroys a braced temporary inside a
        // co_await expression twice.
        Awaiter awaiter{std::move(flight)};
        if constexpr (std::is_void_v<T>)
            co_await awaiter;
        else
            co_return co_await awaiter;
    }

    static QCoro::Task<> drive(std::weak_ptr<Slot> slot, std::shared_ptr<Flight> flight, QCoro::Task<T> work)
    {
        std::optional<Value> value;
        std::exception_ptr error;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await work;
                value.emplace();
            } else {
                value.emplace(co_await work);
            }
        } catch (...) {
            error = std::current_exception();
        }
        if (auto owner = slot.lock(); owner && owner->current == flight)
            owner->current.reset();
        if (flight->done) // cancelled meanwhile
            co_return;
        flight->value = std::move(value);
        flight->error = error;
        flight->finish();
    }

    std::shared_ptr<Slot> m_slot = std::make_shared<Slot>();
};
