#pragma once

#include <QAbstractEventDispatcher>

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

// The main thread's event loop for the service, on epoll. Qt's own loop on Linux polls every
// watched descriptor at every turn, so with a thousand machines (two sockets each) the loop
// spends its time asking sockets that have nothing to say; epoll reports only those that do.
// Timers are kept in due order; posted events wake the loop through an eventfd. After a
// wake-up, socket events gather for a few milliseconds before the loop waits again.
//
// Install it before the application object exists (QCoreApplication::setEventDispatcher),
// or on a thread before it starts. Everything but wakeUp and interrupt belongs to the
// dispatcher's thread.
class TEpollEventDispatcher final : public QAbstractEventDispatcher {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultGathering{5};

    // gathering: how long events may gather after a wake-up before the loop waits again.
    explicit TEpollEventDispatcher(std::chrono::microseconds gathering = DefaultGathering, QObject* parent = nullptr);
    ~TEpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier* notifier) override;
    void unregisterSocketNotifier(QSocketNotifier* notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject* object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject* object) override;
    QList<TimerInfo> registeredTimers(QObject* object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    using TClock = std::chrono::steady_clock;

    struct TWatched {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
        QSocketNotifier* exception = nullptr;
        std::uint32_t generation = 0;  // tells a reused descriptor from the one an event was for; 0: unwatched
    };

    using TTimerOrder = std::multimap<std::chrono::steady_clock::time_point, int>;  // due time to timer id

    struct TTimer {
        qint64 interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject* object = nullptr;
        TTimerOrder::iterator order;  // its place in FTimerOrder
        bool firing = false;
    };

    void watch(int fd, TWatched& watched, bool added);
    TWatched* watchedAt(int fd);
    int waitTimeout(QEventLoop::ProcessEventsFlags flags) const;
    int waitForEvents(int timeout);
    void pauseUntil(TClock::time_point until) const;
    int epollWait(int timeout);
    int dispatchSockets(int ready, bool sockets);
    void activate(std::uint64_t key, std::uint32_t events);
    int fireDueTimers();
    void schedule(int timerId, TTimer& timer, TClock::time_point due);
    static TClock::time_point nextDue(const TTimer& timer, TClock::time_point from, TClock::time_point now);
    void drainWakeUps();

    const std::chrono::microseconds FGathering;
    TClock::time_point FLastWake;  // when a wait last ended with events
    int FEpoll = -1;
    int FWakeUp = -1;  // eventfd
    std::uint32_t FNextGeneration = 1;
    // Indexed by descriptor: descriptors are small and dense, and one is looked up per event.
    std::vector<TWatched> FWatched;
    std::unordered_map<int, TTimer> FTimers;
    TTimerOrder FTimerOrder;
    std::unordered_map<QObject*, std::vector<int>> FTimersOf;
    std::atomic<bool> FInterrupted{false};
    std::vector<epoll_event> FEvents;
};
