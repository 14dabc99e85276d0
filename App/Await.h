#pragma once

// Qt waits for tasks: sleeps, signals and network replies.

// moc cannot parse the coroutine and concept headers; it needs nothing from here.
#ifndef Q_MOC_RUN

#include "Task.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace corvane {

// A precise sleep; a cancel ends it at once.
inline auto sleep(std::chrono::milliseconds duration)
{
    return waitFor<void>([duration](Resolver<void> done) {
        auto* timer = new QTimer;
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, [done] { done(); });
        timer->start(duration);
        return [timer] { timer->deleteLater(); };
    });
}

// A sleep that a cancel does not cut short, for waits that must run their course even when the
// task is abandoned (the target of a paste fetching the pasteboard, a key the user still holds).
inline auto sleepThrough(std::chrono::milliseconds duration)
{
    struct Awaiter {
        std::chrono::milliseconds duration;
        QTimer* timer = nullptr;

        bool await_ready() const noexcept { return duration.count() <= 0; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            timer = new QTimer;
            timer->setTimerType(Qt::PreciseTimer);
            timer->setSingleShot(true);
            QObject::connect(timer, &QTimer::timeout, [waiting] { waiting.resume(); });
            timer->start(duration);
        }
        void await_resume() const noexcept {}
        ~Awaiter()
        {
            // Also when the frame is destroyed mid-sleep: the timer must not resume it.
            if (timer) {
                timer->stop();
                QObject::disconnect(timer, nullptr, nullptr, nullptr);
                timer->deleteLater();
            }
        }
    };
    return Awaiter{duration};
}

// The next emission of a signal without arguments (or whose arguments are not needed).
template <class Sender, class Signal>
auto nextSignal(Sender* sender, Signal signal)
{
    return waitFor<void>([sender, signal](Resolver<void> done) {
        auto connection = QObject::connect(sender, signal, [done](auto&&...) { done(); });
        return [connection] { QObject::disconnect(connection); };
    });
}

// Property set on a reply that a cancel aborted, so that the caller can tell our abort from a
// transfer time-out (Qt reports both as OperationCanceledError).
inline constexpr const char* abortedByUs = "corvaneAbortedByUs";

// Resumes when the reply has more bytes to read or has finished. A cancel aborts the reply.
// The reply is never deleted here: its owner deletes it later.
inline auto readable(QNetworkReply* reply)
{
    return waitFor<void>([reply](Resolver<void> done) -> std::function<void()> {
        if (reply->bytesAvailable() > 0 || reply->isFinished()) {
            done();
            return {};
        }
        QPointer<QNetworkReply> guard(reply);
        auto ready = QObject::connect(reply, &QIODevice::readyRead, [done] { done(); });
        auto finished = QObject::connect(reply, &QNetworkReply::finished, [done] { done(); });
        auto destroyed = QObject::connect(reply, &QObject::destroyed, [done] {
            done.fail(std::make_exception_ptr(Cancelled{}));
        });
        return [guard, ready, finished, destroyed, done] {
            QObject::disconnect(ready);
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            // Ended by a cancel, not by the reply: stop the transfer.
            if (guard && done.abandoned() && !guard->isFinished()) {
                guard->setProperty(abortedByUs, true);
                guard->abort();
            }
        };
    });
}

// Runs on the main thread's event loop after the current event; lets a task yield once.
inline auto nextTurn()
{
    return waitFor<void>([](Resolver<void> done) {
        QTimer::singleShot(0, [done] { done(); });
        return std::function<void()>{};
    });
}

} // namespace corvane

#endif // Q_MOC_RUN
