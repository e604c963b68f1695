#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

// A few worker threads that run the periodic ticks of every data process in the program,
// so that the thread count does not grow with the machines. A tick whose guard is taken is
// tried again a moment later instead of holding a worker, so one busy or slow machine does
// not hold up the others (while fewer ticks are slow than there are workers).
class TTickPool {
public:
    using TClock = std::chrono::steady_clock;
    using TGuard = std::recursive_timed_mutex;

    // One periodic tick. Its fields are guarded by the pool's mutex.
    struct TTick : std::enable_shared_from_this<TTick> {
        std::function<void()> run;
        TGuard* guard = nullptr;
        std::chrono::milliseconds interval;
        bool runOnce = false;
        bool paused = true;
        bool ended = false;
        bool running = false;
        std::thread::id runner;
        std::uint64_t generation = 0;  // a schedule entry of an older generation is stale
    };

    // The program's pool, started on first use.
    static TTickPool& shared();

    explicit TTickPool(unsigned workers);
    ~TTickPool();
    TTickPool(const TTickPool&) = delete;
    TTickPool& operator=(const TTickPool&) = delete;

    std::shared_ptr<TTick> add(std::function<void()> run, TGuard* guard, std::chrono::milliseconds interval,
                               bool runOnce, bool paused);
    // The next tick comes a full interval from now.
    void restart(TTick& tick);
    void pause(TTick& tick);
    void setInterval(TTick& tick, std::chrono::milliseconds interval);
    bool isPaused(const TTick& tick) const;
    // No tick runs after this returns, unless called from inside the tick itself.
    void end(TTick& tick);

private:
    struct TDue {
        TClock::time_point at;
        std::shared_ptr<TTick> tick;
        std::uint64_t generation;
        bool operator>(const TDue& other) const { return at > other.at; }
    };

    void work();
    // A worker that schedules goes back to the schedule itself: no idle worker need be woken
    // for it (a waiting timekeeper still is, when the entry comes first).
    void schedule(const std::shared_ptr<TTick>& tick, TClock::time_point at, bool byWorker = false);
    void runDue(std::unique_lock<std::mutex>& lock, const TDue& due);

    mutable std::mutex FState;
    // One worker waits for the earliest entry to fall due (the timekeeper); the others wait
    // until they are needed. Waiting for the same time, all would wake at once for each entry.
    std::condition_variable FTimekeeperWake;  // a new earliest entry, or the end
    std::condition_variable FIdleWake;        // an entry and no timekeeper, or the end
    bool FHasTimekeeper = false;
    std::condition_variable FTickDone;  // a tick finished running
    std::priority_queue<TDue, std::vector<TDue>, std::greater<>> FSchedule;
    bool FStopping = false;
    std::vector<std::thread> FWorkers;
};
