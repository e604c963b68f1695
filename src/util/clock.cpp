#include "util/clock.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>

namespace Clock {

namespace {
std::mutex guard;
std::optional<QDateTime> frozen;
// Read without the mutex on every value: only tests ever freeze the clock.
std::atomic<bool> isFrozen{false};

// The kernel's clock as of its last tick (1 to 10 ms behind at most): it is read for every
// batch of values, and costs far less than the exact time.
qint64 CoarseMSecsSinceEpoch() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

thread_local std::optional<qint64> sameInstant;

}  // namespace

TSameInstant::TSameInstant() : FOuter(sameInstant) {
    if (!FOuter) sameInstant = nowMSecsSinceEpoch();
}

TSameInstant::~TSameInstant() { sameInstant = FOuter; }

QDateTime now() {
    if (!isFrozen.load(std::memory_order_acquire)) return QDateTime::currentDateTime();
    std::lock_guard lock(guard);
    return frozen ? frozen->toLocalTime() : QDateTime::currentDateTime();
}

QDateTime nowUtc() { return now().toUTC(); }

qint64 nowMSecsSinceEpoch() {
    if (sameInstant) return *sameInstant;
    if (!isFrozen.load(std::memory_order_acquire)) return CoarseMSecsSinceEpoch();
    std::lock_guard lock(guard);
    return frozen ? frozen->toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

void setNow(const QDateTime& fixed) {
    std::lock_guard lock(guard);
    frozen = fixed;
    isFrozen.store(true, std::memory_order_release);
}

void advance(qint64 milliseconds) {
    std::lock_guard lock(guard);
    frozen = (frozen ? *frozen : QDateTime::currentDateTime()).addMSecs(milliseconds);
    isFrozen.store(true, std::memory_order_release);
}

void reset() {
    std::lock_guard lock(guard);
    frozen.reset();
    isFrozen.store(false, std::memory_order_release);
}

}  // namespace Clock
