#include "util/tick_pool.h"

#include <algorithm>

namespace {

// How soon a tick whose guard was taken is tried again.
constexpr std::chrono::milliseconds kGuardRetry{5};
// Enough for a few slow scripts at once on a small machine, few enough to stay out of the way.
constexpr unsigned kMaxWorkers = 4;

}  // namespace

TTickPool& TTickPool::shared() {
    static TTickPool pool(std::clamp(std::thread::hardware_concurrency(), 2U, kMaxWorkers));
    return pool;
}

TTickPool::TTickPool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) FWorkers.emplace_back([this] { work(); });
}

TTickPool::~TTickPool() {
    {
        std::lock_guard lock(FState);
        FStopping = true;
    }
    FTimekeeperWake.notify_all();
    FIdleWake.notify_all();
    for (std::thread& worker : FWorkers) worker.join();
}

std::shared_ptr<TTickPool::TTick> TTickPool::add(std::function<void()> run, TGuard* guard,
                                                 std::chrono::milliseconds interval, bool runOnce, bool paused) {
    auto tick = std::make_shared<TTick>();
    tick->run = std::move(run);
    tick->guard = guard;
    tick->interval = interval;
    tick->runOnce = runOnce;
    std::lock_guard lock(FState);
    tick->paused = paused;
    if (!paused) schedule(tick, TClock::now() + interval);
    return tick;
}

void TTickPool::restart(TTick& tick) {
    std::lock_guard lock(FState);
    if (tick.ended) return;
    tick.paused = false;
    schedule(tick.shared_from_this(), TClock::now() + tick.interval);
}

void TTickPool::pause(TTick& tick) {
    std::lock_guard lock(FState);
    tick.paused = true;
    ++tick.generation;
}

void TTickPool::setInterval(TTick& tick, std::chrono::milliseconds interval) {
    std::lock_guard lock(FState);
    tick.interval = interval;
}

bool TTickPool::isPaused(const TTick& tick) const {
    std::lock_guard lock(FState);
    return tick.paused;
}

void TTickPool::end(TTick& tick) {
    std::unique_lock lock(FState);
    tick.ended = true;
    ++tick.generation;
    FTickDone.wait(lock, [&] { return !tick.running || tick.runner == std::this_thread::get_id(); });
}

// Pool mutex held.
void TTickPool::schedule(const std::shared_ptr<TTick>& tick, TClock::time_point at, bool byWorker) {
    const bool earliest = FSchedule.empty() || at < FSchedule.top().at;
    FSchedule.push({at, tick, ++tick->generation});
    if (!earliest) return;
    if (FHasTimekeeper)
        FTimekeeperWake.notify_one();
    else if (!byWorker)
        FIdleWake.notify_one();
}

void TTickPool::work() {
    std::unique_lock lock(FState);
    while (!FStopping) {
        if (FSchedule.empty() || FHasTimekeeper) {
            FIdleWake.wait(lock);
            continue;
        }
        const TClock::time_point at = FSchedule.top().at;
        if (TClock::now() < at) {
            FHasTimekeeper = true;
            FTimekeeperWake.wait_until(lock, at);
            FHasTimekeeper = false;
            continue;
        }
        const TDue due = FSchedule.top();
        FSchedule.pop();
        runDue(lock, due);
    }
}

// Pool mutex held on entry and on return; released while the tick runs.
void TTickPool::runDue(std::unique_lock<std::mutex>& lock, const TDue& due) {
    TTick& tick = *due.tick;
    if (tick.ended || tick.paused || due.generation != tick.generation) return;
    if (tick.guard && !tick.guard->try_lock()) {
        schedule(due.tick, TClock::now() + kGuardRetry, true);
        return;
    }
    tick.running = true;
    tick.runner = std::this_thread::get_id();
    if (tick.runOnce) tick.paused = true;
    const std::uint64_t generation = tick.generation;
    // Another worker keeps the time while this one runs the tick: the next entry may be due as
    // well. A tick that does not run sends its worker straight back to the schedule.
    if (!FSchedule.empty()) FIdleWake.notify_one();
    lock.unlock();
    tick.run();
    if (tick.guard) tick.guard->unlock();
    lock.lock();
    tick.running = false;
    tick.runner = {};
    FTickDone.notify_all();
    // A pause, restart or end made during the tick has decided what comes next.
    if (!tick.ended && !tick.paused && generation == tick.generation)
        schedule(due.tick, TClock::now() + tick.interval, true);
}
