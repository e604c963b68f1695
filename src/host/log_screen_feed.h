#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>

// A log line as the screen shows it.
struct TLogScreenLine {
    QString serial;  // empty: the installation's own log
    QString line;    // stamped
    bool danger = false;
};
using TLogScreenBatch = QList<TLogScreenLine>;

// Carries log lines to the screen without flooding the event loop: lines from any thread are
// collected, and one queued call hands the oldest of them, at most MaxBatchLines, to the thread
// the feed lives on, however many lines arrived meanwhile. While lines remain, the next batch
// follows BatchInterval later: a flood costs the screen's thread a small, fixed share of its
// time, so it sleeps between batches and its timers and input keep their turn. At most
// MaxPendingLines wait: when the lines come faster than that, the oldest are dropped and the
// next batch begins with an error line that counts them (the files still hold every line),
// and a thread other than the screen's that finds the feed full waits one BatchInterval.
class TLogScreenFeed : public QObject {
public:
    static constexpr qsizetype MaxPendingLines = 20'000;
    static constexpr qsizetype MaxBatchLines = 500;
    static constexpr std::chrono::milliseconds BatchInterval{25};
    using TDelivery = std::function<void(const TLogScreenBatch& lines)>;

    // deliver runs on the feed's thread, never after the feed is destroyed.
    explicit TLogScreenFeed(TDelivery deliver, qsizetype maxPendingLines = MaxPendingLines);

    // Callable from any thread; waits only as said above, never on the feed's own thread.
    void add(const QString& serial, const QString& line, bool danger);

private:
    void deliver();

    const TDelivery FDeliver;
    const qsizetype FMaxPendingLines;
    std::mutex FGuard;  // guards everything below
    TLogScreenBatch FPending;
    qsizetype FDropped = 0;
    bool FDeliveryQueued = false;
};
