#include "host/epoll_event_dispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace {

constexpr int kEventsPerWait = 256;
constexpr std::uint64_t kWakeUpKey = 0;

constexpr std::uint32_t ReadEvents = EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP;
constexpr std::uint32_t WriteEvents = EPOLLOUT | EPOLLHUP | EPOLLERR;
constexpr std::uint32_t ExceptionEvents = EPOLLPRI;

std::uint64_t KeyOf(int fd, std::uint32_t generation) {
    return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(fd);
}

// Rounded up: waking before a time would only make the loop turn for nothing.
int MillisecondsUntil(std::chrono::steady_clock::time_point due) {
    const auto left = due - std::chrono::steady_clock::now();
    return static_cast<int>(std::max<qint64>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}

[[noreturn]] void Fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void Activate(QSocketNotifier* notifier) {
    QEvent event(QEvent::SockAct);
    QCoreApplication::sendEvent(notifier, &event);
}

}  // namespace

TEpollEventDispatcher::TEpollEventDispatcher(std::chrono::microseconds gathering, QObject* parent)
    : QAbstractEventDispatcher(parent), FGathering(gathering), FEvents(kEventsPerWait) {
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (FEpoll < 0) Fail("epoll_create1");
    FWakeUp = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeUp < 0) Fail("eventfd");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeUpKey;
    if (epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWakeUp, &event) != 0) Fail("epoll_ctl");
}

TEpollEventDispatcher::~TEpollEventDispatcher() {
    ::close(FWakeUp);
    ::close(FEpoll);
}

// ---- the loop

bool TEpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    FInterrupted = false;
    emit awake();
    QCoreApplication::sendPostedEvents();
    if (FInterrupted) return false;
    const int timeout = waitTimeout(flags);
    if (timeout != 0) emit aboutToBlock();
    const int ready = waitForEvents(timeout);
    if (timeout != 0) emit awake();
    int handled = 0;
    handled += dispatchSockets(ready, !(flags & QEventLoop::ExcludeSocketNotifiers));
    if (!(flags & QEventLoop::X11ExcludeTimers)) handled += fireDueTimers();
    return handled > 0;
}

int TEpollEventDispatcher::waitTimeout(QEventLoop::ProcessEventsFlags flags) const {
    if (!(flags & QEventLoop::WaitForMoreEvents) || FInterrupted) return 0;
    if (FTimerOrder.empty()) return -1;
    return MillisecondsUntil(FTimerOrder.begin()->first);
}

// Many machines, each sending a line now and then, would wake the loop for nearly every line,
// and a wake-up (the switch, and the caches other processes cooled meanwhile) costs more than
// the line. So a loop that has just woken lets socket events gather for a few milliseconds
// before it waits again: one wake-up then serves many lines. A loop that was idle answers its
// first event at once, a busy one (events already waiting) never pauses, the pause ends when
// another thread posts an event, and it lasts no longer than the wait for a timer would.
int TEpollEventDispatcher::waitForEvents(int timeout) {
    const TClock::time_point now = TClock::now();
    if (const TClock::time_point gathered = FLastWake + FGathering; timeout != 0 && now < gathered) {
        if (const int ready = epollWait(0); ready > 0) return ready;
        const TClock::time_point deadline =
            timeout < 0 ? TClock::time_point::max() : now + std::chrono::milliseconds(timeout);
        pauseUntil(std::min(gathered, deadline));
        if (timeout > 0) timeout = MillisecondsUntil(deadline);
    }
    const int ready = epollWait(timeout);
    if (ready > 0 && timeout != 0) FLastWake = TClock::now();
    return ready;
}

// Only the eventfd is watched meanwhile: what other threads post is not held.
void TEpollEventDispatcher::pauseUntil(TClock::time_point until) const {
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(until - TClock::now()).count();
    if (rest <= 0) return;
    const timespec wait{static_cast<time_t>(rest / 1'000'000'000), static_cast<long>(rest % 1'000'000'000)};
    pollfd wakeUp{FWakeUp, POLLIN, 0};
    ppoll(&wakeUp, 1, &wait, nullptr);  // an interruption by a signal only ends the pause early
}

int TEpollEventDispatcher::epollWait(int timeout) {
    const int ready = epoll_wait(FEpoll, FEvents.data(), static_cast<int>(FEvents.size()), timeout);
    if (ready < 0 && errno != EINTR) Fail("epoll_wait");
    return std::max(ready, 0);
}

// Wake-ups are taken even when sockets are excluded, or the next wait would return at once.
int TEpollEventDispatcher::dispatchSockets(int ready, bool sockets) {
    int handled = 0;
    for (int i = 0; i < ready; ++i) {
        if (FEvents[i].data.u64 == kWakeUpKey) {
            drainWakeUps();
            continue;
        }
        if (!sockets) continue;
        activate(FEvents[i].data.u64, FEvents[i].events);
        ++handled;
    }
    return handled;
}

// A handler may remove any notifier, also one whose event is still waiting in this batch,
// or close a descriptor that a new socket then reuses: each is looked up again first.
void TEpollEventDispatcher::activate(std::uint64_t key, std::uint32_t events) {
    const int fd = static_cast<int>(key & 0xFFFFFFFFU);
    const auto generation = static_cast<std::uint32_t>(key >> 32);
    const auto current = [&]() -> TWatched* {
        TWatched* watched = watchedAt(fd);
        return watched && watched->generation == generation ? watched : nullptr;
    };
    if (TWatched* watched = current(); watched && watched->read && (events & ReadEvents)) Activate(watched->read);
    if (TWatched* watched = current(); watched && watched->write && (events & WriteEvents)) Activate(watched->write);
    if (TWatched* watched = current(); watched && watched->exception && (events & ExceptionEvents))
        Activate(watched->exception);
}

void TEpollEventDispatcher::drainWakeUps() {
    eventfd_t count = 0;
    eventfd_read(FWakeUp, &count);
}

void TEpollEventDispatcher::wakeUp() { eventfd_write(FWakeUp, 1); }

void TEpollEventDispatcher::interrupt() {
    FInterrupted = true;
    wakeUp();
}

// ---- sockets

void TEpollEventDispatcher::registerSocketNotifier(QSocketNotifier* notifier) {
    const int fd = static_cast<int>(notifier->socket());
    if (fd < 0) return;
    if (static_cast<std::size_t>(fd) >= FWatched.size()) FWatched.resize(static_cast<std::size_t>(fd) + 1);
    TWatched& watched = FWatched[static_cast<std::size_t>(fd)];
    const bool added = watched.generation == 0;
    if (added) {
        watched.generation = FNextGeneration++;
        if (FNextGeneration == 0) FNextGeneration = 1;
    }
    switch (notifier->type()) {
        case QSocketNotifier::Read: watched.read = notifier; break;
        case QSocketNotifier::Write: watched.write = notifier; break;
        case QSocketNotifier::Exception: watched.exception = notifier; break;
    }
    watch(fd, watched, added);
}

void TEpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier* notifier) {
    const int fd = static_cast<int>(notifier->socket());
    TWatched* found = watchedAt(fd);
    if (!found) return;
    TWatched& watched = *found;
    for (QSocketNotifier** slot : {&watched.read, &watched.write, &watched.exception})
        if (*slot == notifier) *slot = nullptr;
    if (watched.read || watched.write || watched.exception) {
        watch(fd, watched, false);
        return;
    }
    // The descriptor may be closed already (the kernel then forgot it by itself).
    epoll_ctl(FEpoll, EPOLL_CTL_DEL, fd, nullptr);
    watched = {};
}

TEpollEventDispatcher::TWatched* TEpollEventDispatcher::watchedAt(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= FWatched.size()) return nullptr;
    TWatched& watched = FWatched[static_cast<std::size_t>(fd)];
    return watched.generation != 0 ? &watched : nullptr;
}

void TEpollEventDispatcher::watch(int fd, TWatched& watched, bool added) {
    epoll_event event{};
    event.events = (watched.read ? EPOLLIN | EPOLLRDHUP : 0U) | (watched.write ? EPOLLOUT : 0U) |
                   (watched.exception ? EPOLLPRI : 0U);
    event.data.u64 = KeyOf(fd, watched.generation);
    if (epoll_ctl(FEpoll, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) == 0) return;
    qWarning("TEpollEventDispatcher: descriptor %d cannot be watched: %s", fd,
             std::generic_category().message(errno).c_str());
}

// ---- timers

void TEpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) {
    TTimer& timer = FTimers[timerId];
    timer.interval = std::max<qint64>(interval, 0);
    timer.type = timerType;
    timer.object = object;
    FTimersOf[object].push_back(timerId);
    const TClock::time_point now = TClock::now();
    timer.order = FTimerOrder.end();
    schedule(timerId, timer, nextDue(timer, now, now));
}

bool TEpollEventDispatcher::unregisterTimer(int timerId) {
    const auto found = FTimers.find(timerId);
    if (found == FTimers.end()) return false;
    FTimerOrder.erase(found->second.order);
    std::vector<int>& ofObject = FTimersOf[found->second.object];
    std::erase(ofObject, timerId);
    if (ofObject.empty()) FTimersOf.erase(found->second.object);
    FTimers.erase(found);
    return true;
}

bool TEpollEventDispatcher::unregisterTimers(QObject* object) {
    const auto found = FTimersOf.find(object);
    if (found == FTimersOf.end()) return false;
    for (const int timerId : std::exchange(found->second, {})) {
        const auto timer = FTimers.find(timerId);
        FTimerOrder.erase(timer->second.order);
        FTimers.erase(timer);
    }
    FTimersOf.erase(object);
    return true;
}

QList<QAbstractEventDispatcher::TimerInfo> TEpollEventDispatcher::registeredTimers(QObject* object) const {
    QList<TimerInfo> timers;
    const auto found = FTimersOf.find(object);
    if (found == FTimersOf.end()) return timers;
    for (const int timerId : found->second) {
        const TTimer& timer = FTimers.at(timerId);
        timers.append(TimerInfo(timerId, static_cast<int>(timer.interval), timer.type));
    }
    return timers;
}

int TEpollEventDispatcher::remainingTime(int timerId) {
    const auto found = FTimers.find(timerId);
    if (found == FTimers.end()) return -1;
    return MillisecondsUntil(found->second.order->first);
}

void TEpollEventDispatcher::schedule(int timerId, TTimer& timer, TClock::time_point due) {
    if (timer.order != FTimerOrder.end()) FTimerOrder.erase(timer.order);
    timer.order = FTimerOrder.emplace(due, timerId);
}

// A very coarse timer falls due on a whole second, so that many of them wake the loop once;
// a timer that fell behind skips what it missed rather than firing in a burst.
TEpollEventDispatcher::TClock::time_point TEpollEventDispatcher::nextDue(const TTimer& timer, TClock::time_point from,
                                                                         TClock::time_point now) {
    TClock::time_point due = from + std::chrono::milliseconds(timer.interval);
    if (due < now) due = now + std::chrono::milliseconds(timer.interval);
    if (timer.type == Qt::VeryCoarseTimer)
        due = std::chrono::ceil<std::chrono::seconds>(due.time_since_epoch()) + TClock::time_point();
    return due;
}

// The timers due now, each once: one rescheduled while it fires (or a zero interval) waits
// for the next turn of the loop.
int TEpollEventDispatcher::fireDueTimers() {
    const TClock::time_point now = TClock::now();
    std::vector<int> due;
    for (auto it = FTimerOrder.begin(); it != FTimerOrder.end() && it->first <= now; ++it) due.push_back(it->second);
    int fired = 0;
    for (const int timerId : due) {
        const auto found = FTimers.find(timerId);
        if (found == FTimers.end() || found->second.firing || found->second.order->first > now) continue;
        TTimer& timer = found->second;
        schedule(timerId, timer, nextDue(timer, timer.order->first, now));
        timer.firing = true;
        QObject* object = timer.object;
        QTimerEvent event(timerId);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
        // The handler may have stopped the timer, and freed its object.
        if (const auto still = FTimers.find(timerId); still != FTimers.end()) still->second.firing = false;
    }
    return fired;
}
