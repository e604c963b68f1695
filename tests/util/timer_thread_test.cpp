/*
 * Tests two timer classes and a tick pool. TTimerThread calls its callback every interval or just
 * once, and can start paused or be paused and restarted from its own callback. It reports a
 * callback's exception to an error handler and keeps ticking. TTimerThreadEx ticks off the main
 * thread while holding an optional guard, ignores intervals that are not positive, and restart
 * begins a full countdown. The last tests check that many timers share a few threads and that a
 * slow or blocked tick delays no other.
 */
#include "util/timer_thread.h"

#include "support/event_loop.h"
#include "util/tick_pool.h"

#include <QElapsedTimer>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(TTimerThread, PausedTimerTicksOnlyAfterRestartAndOneIntervalLater) {
    int ticks = 0;
    TTimerThread timer(
        50ms, [&](TTimerThread&) { ++ticks; }, TTimerRepeat::Repeating, TTimerStart::Paused);
    SpinFor(200);
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(timer.IsPaused());

    QElapsedTimer sinceRestart;
    sinceRestart.start();
    // The first tick comes a whole interval after the restart; 45 leaves 5 ms of slack on 50.
    timer.RestartThread();
    ASSERT_TRUE(SpinUntil([&] { return ticks > 0; }));
    EXPECT_GE(sinceRestart.elapsed(), 45);
}

TEST(TTimerThread, OneExecutionTicksOnceAndPausingFromTheCallbackStopsTicks) {
    int once = 0;
    TTimerThread oneShot(
        20ms, [&](TTimerThread&) { ++once; }, TTimerRepeat::OneExecution, TTimerStart::Running);
    int paused = 0;
    TTimerThread selfPausing(
        20ms,
        [&](TTimerThread& sender) {
            ++paused;
            sender.PauseThread();
        },
        TTimerRepeat::Repeating, TTimerStart::Running);
    // In 300 ms a 20 ms timer could tick many times. The one-shot ticks once and pauses itself;
    // the self-pausing one stops after its first tick.
    SpinFor(300);
    EXPECT_EQ(once, 1);
    EXPECT_TRUE(oneShot.IsPaused());
    EXPECT_EQ(paused, 1);
    oneShot.RestartThread();
    ASSERT_TRUE(SpinUntil([&] { return once == 2; }));
}

TEST(TTimerThread, CallbackErrorsAreReportedAndTheTimerGoesOn) {
    int ticks = 0;
    QStringList errors;
    TTimerThread timer(
        10ms,
        [&](TTimerThread&) {
            ++ticks;
            throw std::runtime_error("boom");
        },
        TTimerRepeat::Repeating, TTimerStart::Running,
        [&](const QString& message, bool danger) {
            EXPECT_TRUE(danger);
            errors << message;
        });
    ASSERT_TRUE(SpinUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(errors.first(), "[TTimerThread] Exception: boom");
}

TEST(TTimerThreadEx, TicksUnderTheGuardOnItsOwnThread) {
    TTimerThreadEx::TGuard guard;
    std::atomic<int> ticks{0};
    std::atomic<bool> heldGuard{true};
    std::atomic<bool> onMainThread{false};
    const auto mainThread = std::this_thread::get_id();
    TTimerThreadEx timer(
        10ms,
        [&](TTimerThreadEx&) {
            // The guard is recursive: it is held here if another thread cannot take it.
            heldGuard = heldGuard && !std::async(std::launch::async, [&] {
                                          const bool taken = guard.try_lock();
                                          if (taken) guard.unlock();
                                          return taken;
                                      }).get();
            onMainThread = onMainThread || std::this_thread::get_id() == mainThread;
            ++ticks;
        },
        &guard, TTimerRepeat::Repeating, TTimerStart::Running);
    ASSERT_TRUE(SpinUntil([&] { return ticks >= 3; }));
    EXPECT_TRUE(heldGuard);
    EXPECT_FALSE(onMainThread);
}

TEST(TTimerThreadEx, PauseRestartRunOnceAndInterval) {
    std::atomic<int> ticks{0};
    TTimerThreadEx timer(
        30ms, [&](TTimerThreadEx&) { ++ticks; }, nullptr, TTimerRepeat::OneExecution, TTimerStart::Paused);
    SpinFor(150);
    EXPECT_EQ(ticks, 0);
    timer.restart();
    ASSERT_TRUE(SpinUntil([&] { return ticks == 1; }));
    SpinFor(150);
    // A one-shot is paused again after its tick.
    EXPECT_EQ(ticks, 1);  // run once: paused again
    EXPECT_TRUE(timer.isPaused());

    // Zero and negative intervals are ignored and 30 ms stays; 25 allows for slack.
    timer.setInterval(0ms);
    timer.setInterval(-5ms);
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    timer.restart();
    ASSERT_TRUE(SpinUntil([&] { return ticks == 2; }));
    EXPECT_GE(sinceRestart.elapsed(), 25);  // still 30 ms, not 0
}

TEST(TTimerThreadEx, RestartPostponesARunningCountdown) {
    std::atomic<int> ticks{0};
    TTimerThreadEx timer(
        400ms, [&](TTimerThreadEx&) { ++ticks; }, nullptr, TTimerRepeat::Repeating, TTimerStart::Running);
    // Restarting 250 ms into a 400 ms countdown starts a full 400 ms again, instead of ticking 150
    // ms later.
    SpinFor(250);
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    timer.restart();
    ASSERT_TRUE(SpinUntil([&] { return ticks >= 1; }));
    EXPECT_GE(sinceRestart.elapsed(), 390);
}

TEST(TTimerThreadEx, EndsPromptlyWhenPausedOrWhileTheOwnerHoldsTheGuard) {
    TTimerThreadEx::TGuard guard;
    QElapsedTimer ending;
    {
        // Both timers must be destroyed quickly: this paused one, and one whose every tick finds
        // the guard held by this thread. blocked is destroyed first, while held still owns the
        // guard.
        TTimerThreadEx paused(
            10ms, [](TTimerThreadEx&) {}, &guard, TTimerRepeat::Repeating, TTimerStart::Paused);
        std::lock_guard held(guard);
        TTimerThreadEx blocked(
            10ms, [](TTimerThreadEx&) { ADD_FAILURE() << "ran without the guard"; }, &guard, TTimerRepeat::Repeating,
            TTimerStart::Running);
        SpinFor(100);  // ticks now find the guard taken
        ending.start();
    }
    EXPECT_LT(ending.elapsed(), 2000);
}

TEST(TTimerThread, OneExecutionTimerRestartedByItsOwnCallbackTicksAgain) {
    // A connection attempt that fails at once restarts the connect timer from inside its tick.
    int ticks = 0;
    TTimerThread timer(
        20ms,
        [&](TTimerThread& sender) {
            if (++ticks < 3) sender.RestartThread();
        },
        TTimerRepeat::OneExecution, TTimerStart::Running);
    ASSERT_TRUE(SpinUntil([&] { return ticks == 3; }));
    SpinFor(100);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(timer.IsPaused());
}

TEST(TTimerThreadEx, ManyTimersShareAFewThreadsAndBusyOrSlowOnesHoldUpNoOther) {
    constexpr int kTimers = 50;
    std::vector<std::unique_ptr<TTimerThreadEx::TGuard>> guards;
    std::vector<std::unique_lock<TTimerThreadEx::TGuard>> held;
    std::vector<std::unique_ptr<TTimerThreadEx>> busy;
    std::set<std::thread::id> threads;
    std::mutex threadsGuard;
    // Every guard taken by the test: none of these ticks can run, none may occupy a worker.
    for (int i = 0; i < kTimers; ++i) {
        guards.push_back(std::make_unique<TTimerThreadEx::TGuard>());
        held.emplace_back(*guards.back());
        // Each busy timer's guard stays locked through held for the whole test.
        busy.push_back(std::make_unique<TTimerThreadEx>(
            5ms, [](TTimerThreadEx&) {}, guards.back().get(), TTimerRepeat::Repeating, TTimerStart::Running));
    }
    std::atomic<bool> slowRunning{false};
    std::atomic<bool> slowDone{false};
    // This one-shot sleeps a full second and so keeps one thread busy during the count below.
    TTimerThreadEx slow(
        5ms,
        [&](TTimerThreadEx&) {
            slowRunning = true;
            std::this_thread::sleep_for(1s);
            slowDone = true;
        },
        nullptr, TTimerRepeat::OneExecution, TTimerStart::Running);
    ASSERT_TRUE(SpinUntil([&] { return slowRunning.load(); }));

    std::atomic<int> ticks{0};
    std::vector<std::unique_ptr<TTimerThreadEx>> free;
    for (int i = 0; i < kTimers; ++i)
        free.push_back(std::make_unique<TTimerThreadEx>(
            10ms,
            [&](TTimerThreadEx&) {
                std::lock_guard lock(threadsGuard);
                threads.insert(std::this_thread::get_id());
                ++ticks;
            },
            nullptr, TTimerRepeat::Repeating, TTimerStart::Running));
    // 50 free timers must reach 150 ticks before the slow tick ends, all on at most 4 distinct
    // threads.
    ASSERT_TRUE(SpinUntil([&] { return ticks >= 3 * kTimers; }));
    EXPECT_FALSE(slowDone);
    std::lock_guard lock(threadsGuard);
    EXPECT_LE(threads.size(), 4U);
}

// One worker waits for the earliest tick, the other until it is needed: a tick that comes
// before the one waited for must wake the waiter, and the worker that runs a slow tick must
// hand the waiting over, so that a tick already scheduled still comes on time.
TEST(TTickPool, TheWorkerKeepingTheTimeWakesForAnEarlierTickAndHandsOverWhileATickRuns) {
    TTickPool pool(2);
    std::atomic<int> farTicks{0};
    // Due only after 60 s, so it never ticks during the test.
    const auto far = pool.add([&] { ++farTicks; }, nullptr, 60s, false, false);
    SpinFor(50);  // a worker now waits for the far tick
    std::atomic<int> quickTicks{0};
    // Due long before far, so the worker waiting for far must wake for it.
    const auto quick = pool.add([&] { ++quickTicks; }, nullptr, 100ms, false, false);
    std::atomic<bool> slowRunning{false};
    std::atomic<bool> releaseSlow{false};
    const auto slow = pool.add(
        [&] {
            slowRunning = true;
            while (!releaseSlow) std::this_thread::sleep_for(1ms);
        },
        nullptr, 20ms, true, false);

    // While one worker sits in the slow tick, quick still needs three ticks within 5 s from the
    // other worker.
    ASSERT_TRUE(SpinUntil([&] { return slowRunning.load(); }, 5'000));
    EXPECT_TRUE(SpinUntil([&] { return quickTicks >= 3; }, 5'000));
    // Lets the slow callback's loop return before the ticks are ended.
    releaseSlow = true;
    EXPECT_EQ(farTicks, 0);
    // All three ticks are ended before the pool goes out of scope.
    for (const auto& tick : {far, slow, quick}) pool.end(*tick);
}
