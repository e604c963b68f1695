/*
 * Two periodic timers. TTimerThread drives a QTimer on the main thread. TTimerThreadEx hands its
 * callback to the shared TTickPool and forwards each control call to the pool with the tick it got
 * back. Both run their callback through boundary::AtBoundary with an origin text naming the class.
 */
#include "util/timer_thread.h"

#include "util/boundary.h"

namespace {

const QString TimerOrigin = QStringLiteral("[TTimerThread] Exception:");
const QString TimerExOrigin = QStringLiteral("[TTimerThreadEx] Exception:");

}  // namespace

// ---- TTimerThread

TTimerThread::TTimerThread(std::chrono::milliseconds interval, TNotifyEvent event, TTimerRepeat repeat,
                           TTimerStart start, TProcRegLog3 errorSink)
    : FInterval(interval),
      FEvent(std::move(event)),
      FPausedThread(start == TTimerStart::Paused),
      FRepeat(repeat),
      FErrorSink(std::move(errorSink)) {
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TTimerThread::tick);
    if (!FPausedThread) FTimer.start(FInterval);
}

TTimerThread::~TTimerThread() { FTimer.stop(); }

// release nulls the owner's pointer at once. deleteLater frees the object only after control
// returns to the event loop, so a tick that disposes of its own timer finishes on a live object.
void TTimerThread::Dispose(std::unique_ptr<TTimerThread>& timer) {
    if (!timer) return;
    timer->PauseThread();
    timer.release()->deleteLater();
}

void TTimerThread::PauseThread() {
    if (FPausedThread) return;
    FPausedThread = true;
    FTimer.stop();
}

void TTimerThread::RestartThread() {
    if (!FPausedThread) return;
    FPausedThread = false;
    FTimer.start(FInterval);
}

void TTimerThread::setTimeMilliSeconds(std::chrono::milliseconds interval) { FInterval = interval; }

void TTimerThread::tick() {
    // Paused before the callback: a restart made while it runs (a connection attempt that
    // fails at once restarts the connect timer) must not be undone afterwards.
    if (FRepeat == TTimerRepeat::OneExecution) PauseThread();
    boundary::AtBoundary(TimerOrigin, FErrorSink, [this] { FEvent(*this); });
    // A new interval from setTimeMilliSeconds takes effect here, because QTimer.start restarts the
    // wait. For example, 1000 ms changed to 500 ms during a tick makes the next wait 500 ms.
    if (!FPausedThread && FTimer.intervalAsDuration() != FInterval) FTimer.start(FInterval);
}

// ---- TTimerThreadEx

TTimerThreadEx::TTimerThreadEx(std::chrono::milliseconds interval, TNotifyEvent execProc, TGuard* execGuard,
                               TTimerRepeat repeat, TTimerStart start, TProcRegLog3 errorSink)
    : FPool(TTickPool::shared()) {
    // The lambda captures this. The destructor's end keeps that valid: no tick runs after end
    // returns, except from inside the tick itself.
    auto run = [this, execProc = std::move(execProc), errorSink = std::move(errorSink)] {
        boundary::AtBoundary(TimerExOrigin, errorSink, [&] { execProc(*this); });
    };
    FTick = FPool.add(std::move(run), execGuard, interval, repeat == TTimerRepeat::OneExecution,
                      start == TTimerStart::Paused);
}

TTimerThreadEx::~TTimerThreadEx() { FPool.end(*FTick); }

void TTimerThreadEx::pause() { FPool.pause(*FTick); }

void TTimerThreadEx::restart() { FPool.restart(*FTick); }

void TTimerThreadEx::setInterval(std::chrono::milliseconds interval) {
    // Zero and negative values are ignored, so the pool always schedules the next tick some time
    // after now.
    if (interval > std::chrono::milliseconds::zero()) FPool.setInterval(*FTick, interval);
}

bool TTimerThreadEx::isPaused() const { return FPool.isPaused(*FTick); }
