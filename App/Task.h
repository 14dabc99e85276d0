#pragma once

// Main-thread coroutines with cooperative cancellation.
//
// A `Task<T>` is lazy: nothing runs until it is awaited by another task or started as a `Job`.
// A job owns one `Cancellation` that every task it awaits shares; `Job::cancel()` stops the job at
// its current or next suspension, where the awaited operation throws `Cancelled`.
//
// Waiting on anything outside the task system goes through `waitFor`: the caller arms the wait with
// a `Resolver`, and the cleanup it returns runs exactly once, whether the wait ends by a value, an
// error, a cancel or the frame being destroyed.

// moc cannot parse the coroutine and concept headers; it needs nothing from here.
#ifndef Q_MOC_RUN

#include <concepts>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace corvane {

struct Cancelled final : std::exception {
    const char* what() const noexcept override { return "cancelled"; }
};

class Cancellation {
public:
    bool cancelled() const { return cancelled_; }
    void cancel()
    {
        if (cancelled_)
            return;
        cancelled_ = true;
        if (auto hook = std::exchange(hook_, nullptr))
            hook();
    }
    // The wait a task is suspended on; it is told once when the job is cancelled.
    void setHook(std::function<void()> hook) { hook_ = std::move(hook); }
    void clearHook() { hook_ = nullptr; }

private:
    bool cancelled_ = false;
    std::function<void()> hook_;
};

namespace detail {

struct PromiseBase {
    std::shared_ptr<Cancellation> cancellation;
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    // Set for a started job: called once at the end, then the frame frees itself.
    std::function<void(std::exception_ptr)> finished;
    bool detached = false;

    std::suspend_always initial_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept
        {
            PromiseBase& p = self.promise();
            if (p.continuation)
                return p.continuation;
            if (p.detached) {
                auto finished = std::move(p.finished);
                auto error = p.error;
                self.destroy();
                if (finished)
                    finished(error);
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
};

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    template <class U>
    void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    void return_void() {}
    void take()
    {
        if (error)
            std::rethrow_exception(error);
    }
};

template <class P>
concept TaskPromise = std::derived_from<P, PromiseBase>;

} // namespace detail

template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : detail::Promise<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
    Task& operator=(Task&& o) noexcept
    {
        if (this != &o) {
            reset();
            handle_ = std::exchange(o.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const { return bool(handle_); }

    // Awaiting a task runs it within the awaiting job, sharing its cancellation.
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromise P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiting) noexcept
    {
        handle_.promise().cancellation = awaiting.promise().cancellation;
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

    Handle release() { return std::exchange(handle_, {}); }

private:
    void reset()
    {
        if (handle_)
            handle_.destroy();
        handle_ = {};
    }
    Handle handle_;
};

// A task started from the main thread. Copies share one job; dropping every copy does not stop it.
class Job {
public:
    Job() = default;

    static Job start(Task<void> task, std::function<void(std::exception_ptr)> finished = {})
    {
        Job job;
        job.state_ = std::make_shared<State>();
        auto handle = task.release();
        auto& promise = handle.promise();
        promise.cancellation = job.state_->cancellation;
        promise.detached = true;
        std::weak_ptr<State> weak = job.state_;
        promise.finished = [weak, finished = std::move(finished)](std::exception_ptr error) {
            if (auto s = weak.lock())
                s->running = false;
            if (finished)
                finished(error);
        };
        job.state_->running = true;
        handle.resume();
        return job;
    }

    bool running() const { return state_ && state_->running; }
    void cancel()
    {
        if (state_)
            state_->cancellation->cancel();
    }
    bool cancelled() const { return state_ && state_->cancellation->cancelled(); }

private:
    struct State {
        std::shared_ptr<Cancellation> cancellation = std::make_shared<Cancellation>();
        bool running = false;
    };
    std::shared_ptr<State> state_;
};

// The hand a wait is resolved with. Copies share one wait; only the first outcome counts, and
// calls after the wait has ended (cancelled, or its frame destroyed) do nothing.
template <class T>
class Resolver;

namespace detail {

template <class T>
struct WaitState {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::optional<Value> value;
    std::exception_ptr error;
    bool ended = false;
    bool abandoned = false; // ended by a cancel or by the waiting frame going away
    bool suspended = false;
    std::coroutine_handle<> waiter;
    std::function<void()> cleanup;
    std::shared_ptr<Cancellation> cancellation;

    void end()
    {
        ended = true;
        if (cancellation)
            cancellation->clearHook();
        if (auto c = std::exchange(cleanup, nullptr))
            c();
    }
    void wake()
    {
        if (suspended) {
            suspended = false;
            std::exchange(waiter, {}).resume();
        }
    }
};

} // namespace detail

template <class T>
class Resolver {
public:
    explicit Resolver(std::shared_ptr<detail::WaitState<T>> s) : state_(std::move(s)) {}

    template <class U = T>
        requires(!std::is_void_v<U>)
    void operator()(U value) const
    {
        auto s = state_.lock();
        if (!s || s->ended)
            return;
        s->value.emplace(std::move(value));
        s->end();
        s->wake();
    }
    template <class U = T>
        requires std::is_void_v<U>
    void operator()() const
    {
        auto s = state_.lock();
        if (!s || s->ended)
            return;
        s->value.emplace();
        s->end();
        s->wake();
    }
    void fail(std::exception_ptr error) const
    {
        auto s = state_.lock();
        if (!s || s->ended)
            return;
        s->error = std::move(error);
        s->end();
        s->wake();
    }
    bool waiting() const
    {
        auto s = state_.lock();
        return s && !s->ended;
    }
    // True inside a cleanup that runs because the wait was cancelled or its frame destroyed.
    bool abandoned() const
    {
        auto s = state_.lock();
        return !s || s->abandoned;
    }

private:
    std::weak_ptr<detail::WaitState<T>> state_;
};

// Awaitable returned by `waitFor`.
template <class T, class Arm>
class Wait {
public:
    explicit Wait(Arm arm) : arm_(std::move(arm)), state_(std::make_shared<detail::WaitState<T>>()) {}
    Wait(Wait&&) = default;
    ~Wait()
    {
        // A frame destroyed while it waits still releases what the wait holds.
        if (state_ && !state_->ended) {
            state_->abandoned = true;
            state_->end();
        }
    }

    bool await_ready() const noexcept { return false; }

    template <detail::TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> h)
    {
        auto cancellation = h.promise().cancellation;
        state_->cancellation = cancellation;
        if (cancellation && cancellation->cancelled()) {
            state_->error = std::make_exception_ptr(Cancelled{});
            state_->ended = true;
            return false;
        }
        state_->cleanup = arm_(Resolver<T>(state_));
        if (state_->ended)
            return false; // resolved while arming
        state_->waiter = h;
        state_->suspended = true;
        if (cancellation) {
            std::weak_ptr<detail::WaitState<T>> weak = state_;
            cancellation->setHook([weak] {
                auto s = weak.lock();
                if (!s || s->ended)
                    return;
                s->error = std::make_exception_ptr(Cancelled{});
                s->abandoned = true;
                s->end();
                s->wake();
            });
        }
        return true;
    }

    T await_resume()
    {
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*state_->value);
    }

private:
    Arm arm_;
    std::shared_ptr<detail::WaitState<T>> state_;
};

// Suspends until `arm`'s resolver is called. `arm` receives a Resolver<T> and returns the
// cleanup (a callable, possibly empty) that undoes what it armed.
template <class T, class Arm>
Wait<T, Arm> waitFor(Arm arm)
{
    return Wait<T, Arm>(std::move(arm));
}

// A task that has been cancelled throws at its next suspension; this checks without suspending.
struct CheckCancelled {
    bool cancelled = false;
    bool await_ready() const noexcept { return false; }
    template <detail::TaskPromise P>
    bool await_suspend(std::coroutine_handle<P> h) noexcept
    {
        cancelled = h.promise().cancellation && h.promise().cancellation->cancelled();
        return false;
    }
    void await_resume() const
    {
        if (cancelled)
            throw Cancelled{};
    }
};
inline CheckCancelled checkCancelled() { return {}; }

} // namespace corvane

#endif // Q_MOC_RUN
