#pragma once

#include "util/log_types.h"
#include "util/tick_pool.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

// Whether a new timer ticks from the start, and whether it pauses itself after each tick.
enum class TTimerStart { Running, Paused };
enum class TTimerRepeat { Repeating, OneExecution };

// A periodic callback on the main thread. The first tick comes one full interval after
// construction or restart; pausing (also from inside the callback) stops further ticks
// until restarted; a one-execution timer pauses itself as each tick begins. A callback that
// raises is reported through the error sink and the timer keeps ticking. Destroying the
// timer ends it: no tick runs afterwards. Use it from the main thread only.
class TTimerThread : public QObject {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TTimerThread& sender)>;

    TTimerThread(std::chrono::milliseconds interval, TNotifyEvent event, TTimerRepeat repeat, TTimerStart start,
                 TProcRegLog3 errorSink = {});
    ~TTimerThread() override;

    // Ends the owner's timer: paused now, freed once a tick in progress is over, so it may be
    // called from the timer's own tick.
    static void Dispose(std::unique_ptr<TTimerThread>& timer);

    void PauseThread();
    void RestartThread();

    std::chrono::milliseconds TimeMilliSeconds() const { return FInterval; }
    void setTimeMilliSeconds(std::chrono::milliseconds interval);  // applies from the next wait
    bool IsPaused() const { return FPausedThread; }

private:
    void tick();

    QTimer FTimer;
    std::chrono::milliseconds FInterval;
    TNotifyEvent FEvent;
    bool FPausedThread;
    TTimerRepeat FRepeat;
    TProcRegLog3 FErrorSink;
};

// A periodic callback off the main thread, optionally holding the owner's mutex while it
// runs (the data processes' rules mutex). The ticks of all such timers share the program's
// tick pool. pause, restart and setInterval may be called from any thread. The destructor
// waits for a tick in progress to finish, so the callback never outlives what it uses; a
// tick whose guard is taken is not waiting for it, so the owner may destroy the timer while
// holding the guard itself.
class TTimerThreadEx {
public:
    using TNotifyEvent = std::function<void(TTimerThreadEx& sender)>;
    using TGuard = TTickPool::TGuard;

    TTimerThreadEx(std::chrono::milliseconds interval, TNotifyEvent execProc, TGuard* execGuard, TTimerRepeat repeat,
                   TTimerStart start, TProcRegLog3 errorSink = {});
    ~TTimerThreadEx();
    TTimerThreadEx(const TTimerThreadEx&) = delete;
    TTimerThreadEx& operator=(const TTimerThreadEx&) = delete;

    void pause();
    // The next tick comes a full interval from now, also when the timer was running.
    void restart();
    void setInterval(std::chrono::milliseconds interval);  // ignored unless greater than 0
    bool isPaused() const;

private:
    TTickPool& FPool;
    std::shared_ptr<TTickPool::TTick> FTick;
};
