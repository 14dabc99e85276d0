/*
 * Exercises the coroutine tasks and the jobs that run them: return values, errors and cancellation
 * across nested awaits, and waits on network replies. The coroutines below note their progress in
 * a Log, and a test starts one through Job::start() with a callback that puts the end and its
 * exception into the same Log. Where a body suspends for a timer or a socket, runUntil() keeps
 * events running until the Log says finished. Coroutines and callbacks hold bare pointers or
 * references to locals of the test, so a job has to end before its test returns.
 */
#include "Await.h"
#include "FakePlatform.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace corvane;
using namespace std::chrono_literals;
using corvane::test::runUntil;

namespace {

struct Log {
    QStringList steps;
    std::exception_ptr error;
    // Needed beside error, because a null error alone does not tell a job still running from one
    // that ended well.
    bool finished = false;
};

// Used as the job's finish callback; the error is null when the body ran to its end.
void finishInto(Log* log, std::exception_ptr error)
{
    log->error = error;
    log->finished = true;
}

bool threwCancelled(const Log& log)
{
    // A body that ended normally was not cancelled. The check also matters for the next step,
    // since rethrowing a null pointer is undefined.
    if (!log.error)
        return false;
    // An exception_ptr does not show its type; it has to be thrown again and caught. The last
    // handler keeps other errors from leaving this function.
    try {
        std::rethrow_exception(log.error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

Task<int> answerAfter(std::chrono::milliseconds delay, int value)
{
    co_await sleep(delay);
    co_return value;
}

Task<void> sumTwo(Log* log)
{
    // One after the other: the second task is not even created until the first has returned. 20 +
    // 22 gives the 42 that the test expects.
    const int a = co_await answerAfter(5ms, 20);
    const int b = co_await answerAfter(5ms, 22);
    log->steps << QString::number(a + b);
}

Task<void> sleepLong(Log* log)
{
    log->steps << "before";
    // Far longer than the time limits of the tests that cancel it, so such a test cannot pass by
    // the sleep simply running out.
    co_await sleep(10s);
    log->steps << "after";
}

Task<void> nestedSleeper(Log* log)
{
    log->steps << "outer";
    co_await sleepLong(log);
    log->steps << "outer after";
}

Task<int> failing()
{
    // Suspends first, so the error is thrown after a resumption and not while the task is being
    // started.
    co_await sleep(1ms);
    throw std::runtime_error("broken");
}

Task<void> catchesInner(Log* log)
{
    try {
        co_await failing();
    } catch (const std::runtime_error& e) {
        log->steps << e.what();
    }
    log->steps << "went on";
}

Task<void> readUntilDone(QNetworkReply* reply, Log* log)
{
    QByteArray body;
    for (;;) {
        co_await readable(reply);
        body += reply->readAll();
        // Both conditions are needed: a finished reply can still hold unread bytes, and an empty
        // buffer alone may only mean that more is on its way.
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
    }
    // Decoded only once the body is complete, so a character split between two reads stays whole.
    log->steps << QString::fromUtf8(body);
}

Task<void> synchronousBody(Log* log)
{
    log->steps << "ran";
    // Makes this function a coroutine although it never waits; without it the body would run as
    // soon as the function is called.
    co_return;
}

} // namespace

TEST(Task, NestedTasksReturnValuesInOrder)
{
    Log log;
    // The returned Job is dropped at once and the body still runs to its end, so dropping the
    // handle does not cancel.
    Job::start(sumTwo(&log), [&log](std::exception_ptr e) { finishInto(&log, e); });
    ASSERT_TRUE(runUntil([&] { return log.finished; }));
    EXPECT_EQ(log.steps, QStringList{"42"});
    EXPECT_FALSE(log.error);
}

TEST(Task, IsLazyUntilStartedAndJobEndsWhenBodyDoesNotSuspend)
{
    Log log;
    Task<void> task = synchronousBody(&log);
    // Calling the coroutine has only created the task; its body has not begun.
    EXPECT_TRUE(log.steps.isEmpty());
    Job job = Job::start(std::move(task), [&log](std::exception_ptr e) { finishInto(&log, e); });
    // No events are run in between: a body that never suspends is finished, callback included, by
    // the time start() returns.
    EXPECT_EQ(log.steps, QStringList{"ran"});
    EXPECT_TRUE(log.finished);
    EXPECT_FALSE(job.running());
}

TEST(Task, CancelEndsASleepAtOnceAndThrowsCancelled)
{
    Log log;
    QElapsedTimer clock;
    clock.start();
    Job job = Job::start(sleepLong(&log), [&log](std::exception_ptr e) { finishInto(&log, e); });
    ASSERT_TRUE(job.running());
    job.cancel();
    ASSERT_TRUE(runUntil([&] { return log.finished; }, 2000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(log.steps, QStringList{"before"});
    EXPECT_TRUE(threwCancelled(log));
    EXPECT_FALSE(job.running());
}

TEST(Task, NestedTasksShareTheJobsCancellation)
{
    Log log;
    Job job = Job::start(nestedSleeper(&log), [&log](std::exception_ptr e) { finishInto(&log, e); });
    // Fires while the inner task is asleep, so the cancellation has to reach a wait two levels
    // down and then pass through the outer task.
    QTimer::singleShot(20, [&] { job.cancel(); });
    ASSERT_TRUE(runUntil([&] { return log.finished; }, 3000));
    // Neither "after" nor "outer after" may appear: Cancelled leaves both bodies at their await.
    EXPECT_EQ(log.steps, (QStringList{"outer", "before"}));
    EXPECT_TRUE(threwCancelled(log));
}

TEST(Task, ErrorsPropagateToTheAwaitingTask)
{
    Log log;
    Job::start(catchesInner(&log), [&log](std::exception_ptr e) { finishInto(&log, e); });
    ASSERT_TRUE(runUntil([&] { return log.finished; }));
    EXPECT_EQ(log.steps, (QStringList{"broken", "went on"}));
    // The error was caught inside the body, so the job ends as if nothing had been thrown.
    EXPECT_FALSE(log.error);
}

TEST(Task, UncaughtErrorReachesTheJobsFinish)
{
    Log log;
    auto body = [](Log*) -> Task<void> { co_await failing(); };
    Job::start(body(&log), [&log](std::exception_ptr e) { finishInto(&log, e); });
    ASSERT_TRUE(runUntil([&] { return log.finished; }));
    // Stops the test on a null pointer, which must not be passed to rethrow_exception().
    ASSERT_TRUE(log.error);
    EXPECT_THROW(std::rethrow_exception(log.error), std::runtime_error);
}

TEST(Task, ResolverCalledAfterCancelIsIgnoredAndCleanupRunsOnce)
{
    int cleanups = 0;
    // Keeps the resolver outside the coroutine, so it can still be called when the wait is over.
    std::optional<Resolver<int>> keep;
    auto body = [](int* cleanups, std::optional<Resolver<int>>* keep, Log* log) -> Task<void> {
        const int v = co_await waitFor<int>([cleanups, keep](Resolver<int> r) {
            *keep = r;
            // The function returned here is the wait's cleanup, run when the wait ends.
            return [cleanups] { ++*cleanups; };
        });
        log->steps << QString::number(v);
    };
    Log log;
    Job job = Job::start(body(&cleanups, &keep, &log), [&log](std::exception_ptr e) { finishInto(&log, e); });
    job.cancel();
    // Checked without running events: cancel() ends this wait and the whole job before it returns.
    ASSERT_TRUE(log.finished);
    (*keep)(7);
    // The cancellation ran the cleanup once. The late 7 must neither run it again nor resume the
    // body, which would have logged the number.
    EXPECT_EQ(cleanups, 1);
    EXPECT_TRUE(log.steps.isEmpty());
    EXPECT_TRUE(threwCancelled(log));
}

TEST(Task, CancelBeforeTheFirstWaitStopsThere)
{
    Log log;
    auto body = [](Log* log) -> Task<void> {
        co_await nextTurn();
        log->steps << "one";
        co_await nextTurn();
        log->steps << "two";
    };
    Job job = Job::start(body(&log), [&log](std::exception_ptr e) { finishInto(&log, e); });
    // start() has already run the body as far as its first nextTurn(), and no events have run
    // since. The cancellation meets that pending wait, so not even "one" is logged.
    job.cancel();
    ASSERT_TRUE(runUntil([&] { return log.finished; }));
    EXPECT_TRUE(log.steps.isEmpty());
    EXPECT_TRUE(threwCancelled(log));
}

TEST(Task, CancellingANetworkWaitAbortsTheReply)
{
    // A server that accepts and never answers.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> peers;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { peers << server.nextPendingConnection(); });

    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()))));
    Log log;
    Job job = Job::start(readUntilDone(reply, &log), [&log](std::exception_ptr e) { finishInto(&log, e); });
    // Waits for the connection, so that the cancellation meets a request that is under way.
    ASSERT_TRUE(runUntil([&] { return !peers.isEmpty(); }));
    job.cancel();
    ASSERT_TRUE(runUntil([&] { return log.finished; }));
    EXPECT_TRUE(threwCancelled(log));
    EXPECT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
    // The error code alone says only that the reply was aborted; the property marks the abort as
    // coming from the wait.
    EXPECT_TRUE(reply->property(abortedByUs).toBool());
    reply->deleteLater();
}

TEST(Task, NetworkWaitWakesOnDataAndEndsWithTheReply)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        // Answers only when the request has arrived. The length of 5 matches "hello", so the reply
        // knows where its body ends.
        QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] {
            peer->readAll();
            peer->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
            // Closes only after the bytes still waiting have been written, so the answer is not
            // cut off.
            peer->disconnectFromHost();
        });
    });
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort()))));
    Log log;
    Job::start(readUntilDone(reply, &log), [&log](std::exception_ptr e) { finishInto(&log, e); });
    ASSERT_TRUE(runUntil([&] { return log.finished; }));
    EXPECT_FALSE(log.error);
    EXPECT_EQ(log.steps, QStringList{"hello"});
    // A reply that ended by itself must not carry the mark of a cancelled wait.
    EXPECT_FALSE(reply->property(abortedByUs).toBool());
    reply->deleteLater();
}
