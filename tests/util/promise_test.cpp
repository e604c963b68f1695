/*
 * Tests TPromise, which runs a work function on the thread pool and passes its result to OnDone or
 * its exception to OnError. By default the callbacks come on the main thread, so the tests wait
 * with SpinUntil or SpinFor; DoNotSynchronize runs them on the pool thread instead. Callbacks must
 * be given before Run, and a second Run is refused. Await returns the result or rethrows the error
 * without calling the callbacks, and the main thread may use it only after AllowAwaitOnMainThread.
 */
#include "util/promise.h"

#include "support/event_loop.h"
#include "support/mqtt_test_fixture.h"
#include "support/qt_printers.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Promise = TPromise<QString>;

// What the callbacks saw, and on which thread.
struct Outcome {
    // Counters and thread fields are atomic because callbacks may run on pool threads while the
    // test thread polls them.
    std::atomic<int> done{0};
    std::atomic<int> errors{0};
    // Written before the counter rises and read only after the wait on it succeeds.
    QString result;
    QString error;
    std::atomic<bool> onMainThread{false};
    std::atomic<QThread*> thread{nullptr};

    // Records the calling thread and whether it is the application's main thread.
    void noteThread() {
        thread = QThread::currentThread();
        onMainThread = QThread::currentThread() == qApp->thread();
    }
};

// Returns a MeltrixError's message, or an empty string when nothing is thrown.
QString MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const MeltrixError& error) {
        return error.message();
    }
    return {};
}

TEST(TPromise, RunDeliversTheResultOnTheMainThreadAndOutlivesTheCallersReference) {
    Outcome outcome;
    // The test keeps no reference to the promise, yet it still runs and calls back.
    Promise::Execute([] { return QStringLiteral("pronto"); })
        ->OnDone([&](const QString& result) {
            outcome.result = result;
            outcome.noteThread();
            ++outcome.done;
        })
        ->OnError([&](const std::exception&) { ++outcome.errors; })
        ->Run();

    ASSERT_TRUE(SpinUntil([&] { return outcome.done == 1; }));
    EXPECT_EQ(outcome.result, "pronto");
    EXPECT_TRUE(outcome.onMainThread);
    // Waiting a while longer shows the callback came only once.
    SpinFor(50);
    EXPECT_EQ(outcome.done, 1);
    EXPECT_EQ(outcome.errors, 0);
}

TEST(TPromise, AFailingWorkGoesToOnErrorAndNeverToOnDone) {
    Outcome outcome;
    Promise::Execute([]() -> QString { throw std::runtime_error("sem rede"); })
        ->OnDone([&](const QString&) { ++outcome.done; })
        ->OnError([&](const std::exception& error) {
            outcome.error = QString::fromUtf8(error.what());
            outcome.noteThread();
            ++outcome.errors;
        })
        ->Run();
    ASSERT_TRUE(SpinUntil([&] { return outcome.errors == 1; }));
    EXPECT_EQ(outcome.error, "sem rede");
    EXPECT_TRUE(outcome.onMainThread);

    // Without an error callback the failure is reported elsewhere, still not as a result.
    Promise::Execute([]() -> QString {
        throw MeltrixError("falhou");
    })->OnDone([&](const QString&) {
          ++outcome.done;
      })->Run();
    // Gives the failure time to arrive; it must not reach OnDone.
    SpinFor(150);
    EXPECT_EQ(outcome.done, 0);
}

TEST(TPromise, DoNotSynchronizeRunsTheCallbacksOnThePoolWithoutTheEventLoop) {
    Outcome succeeded;
    Outcome failed;
    Promise::Execute([] { return QStringLiteral("ok"); })
        ->DoNotSynchronize()
        ->OnDone([&](const QString& result) {
            succeeded.result = result;
            succeeded.noteThread();
            ++succeeded.done;
        })
        ->Run();
    Promise::Execute([]() -> QString { throw std::runtime_error("x"); })
        ->DoNotSynchronize()
        ->OnError([&](const std::exception&) {
            failed.noteThread();
            ++failed.errors;
        })
        ->Run();

    // PollWithoutEvents does not run the main event loop, so these callbacks can only arrive from
    // pool threads.
    ASSERT_TRUE(PollWithoutEvents([&] { return succeeded.done == 1 && failed.errors == 1; }));
    EXPECT_EQ(succeeded.result, "ok");
    EXPECT_FALSE(succeeded.onMainThread);
    EXPECT_NE(succeeded.thread.load(), nullptr);
    EXPECT_FALSE(failed.onMainThread);
}

TEST(TPromise, CallbacksGivenAfterRunAreIgnoredAndAPromiseRunsOnce) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Outcome first;
    Outcome late;
    // The work blocks until release is set, so it is still running while the later calls are
    // tried.
    auto promise = Promise::Execute([released] {
        released.wait();
        return QStringLiteral("r");
    });
    promise->OnDone([&](const QString&) { ++first.done; });
    promise->Run();
    promise->OnDone([&](const QString&) { ++late.done; });
    promise->OnError([&](const std::exception&) { ++late.errors; });

    // A second Run on this thread and an Await from another thread both throw while the work is in
    // flight.
    EXPECT_EQ(MessageOf([&] { promise->Run(); }), "Cannot run an already awaiting promise.");
    std::thread worker(
        [&] { EXPECT_EQ(MessageOf([&] { promise->Await(); }), "Cannot await an already running promise."); });
    worker.join();

    release.set_value();
    ASSERT_TRUE(SpinUntil([&] { return first.done == 1; }));
    SpinFor(50);
    EXPECT_EQ(late.done, 0);
    EXPECT_EQ(late.errors, 0);
}

TEST(TPromise, AwaitReturnsOnAWorkerAndIsGuardedOnTheMainThread) {
    Outcome callbacks;
    auto promise = Promise::Execute([] { return QStringLiteral("valor"); });
    promise->OnDone([&](const QString&) { ++callbacks.done; });

    QString awaited;
    // Await on a thread other than the main one returns the value. OnDone is not called for the
    // awaited promise.
    std::thread worker([&] { awaited = promise->Await(); });
    worker.join();
    EXPECT_EQ(awaited, "valor");

    EXPECT_EQ(MessageOf([&] { promise->Await(); }),
              QString::fromUtf8("Você não pode usar Await() na thread principal. Se mesmo assim você precisar "
                                "disso, use AllowAwaitOnMainThread() antes (pode causar dead lock!)"));
    // After AllowAwaitOnMainThread the same promise yields the same value again on the main
    // thread.
    EXPECT_EQ(promise->AllowAwaitOnMainThread()->Await(), "valor");

    // A promise that has been awaited is not run afterwards.
    EXPECT_EQ(MessageOf([&] { promise->Run(); }), "Cannot run an already awaiting promise.");
    SpinFor(50);
    EXPECT_EQ(callbacks.done, 0);
}

TEST(TPromise, AwaitPassesTheWorksErrorToTheCallerWithoutCallbacks) {
    Outcome callbacks;
    auto promise = Promise::Execute([]() -> QString { throw MeltrixError("quebrou"); });
    // Await rethrows the work's MeltrixError with its message, and OnError stays silent.
    promise->OnError([&](const std::exception&) { ++callbacks.errors; })->AllowAwaitOnMainThread();
    EXPECT_EQ(MessageOf([&] { promise->Await(); }), "quebrou");
    SpinFor(50);
    EXPECT_EQ(callbacks.errors, 0);
}

// Workers of the pool itself await further work: none of them may block the pool.
TEST(TPromise, AwaitInsideEveryPoolThreadDoesNotStarveThePool) {
    // One more outer promise than the pool has threads, each awaiting an inner promise from a pool
    // thread. All finish only if a waiting Await doesn't keep the inner work from running.
    const int workers = QThreadPool::globalInstance()->maxThreadCount() + 1;
    std::atomic<int> finished{0};
    for (int index = 0; index < workers; ++index)
        Promise::Execute([index] { return Promise::Execute([index] { return QString::number(index); })->Await(); })
            ->DoNotSynchronize()
            ->OnDone([&](const QString&) { ++finished; })
            ->Run();
    EXPECT_TRUE(PollWithoutEvents([&] { return finished == workers; }));
}

TEST(TPromise, ADoneCallbackFollowsTheWorkPromptlyAndACallbackThatRaisesIsContained) {
    std::atomic<qint64> workEnded{0};
    qint64 doneAt = 0;
    QElapsedTimer clock;
    clock.start();
    // The work ends about 20 ms in. The done callback must follow within 500 ms, and its exception
    // must not bring down the test.
    Promise::Execute([&] {
        QThread::msleep(20);
        workEnded = clock.elapsed();
        return QString();
    })
        ->OnDone([&](const QString&) {
            doneAt = clock.elapsed();
            throw std::runtime_error("retorno com defeito");
        })
        ->Run();
    ASSERT_TRUE(SpinUntil([&] { return doneAt > 0; }));
    EXPECT_LT(doneAt - workEnded, 500);
}

TEST(TPromise, RefusesAMissingWork) {
    // An empty std::function is refused when the promise is created.
    EXPECT_EQ(MessageOf([] { Promise::Execute({}); }), "Cannot create a new promise with empty asynchronous function.");
}

}  // namespace
