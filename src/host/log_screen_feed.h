#pragma once

#include <QList>
#include <QObject>
#include <QString>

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
// collected, and one queued call hands everything collected so far to the thread the feed
// lives on, however many lines arrived meanwhile. At most a fixed number of lines wait: beyond
// that the oldest are dropped, and the next batch begins with an error line that counts them
// (the files still hold every line).
class TLogScreenFeed : public QObject {
public:
    static constexpr qsizetype MaxPendingLines = 20'000;
    using TDelivery = std::function<void(const TLogScreenBatch& lines)>;

    // deliver runs on the feed's thread, never after the feed is destroyed.
    explicit TLogScreenFeed(TDelivery deliver, qsizetype maxPendingLines = MaxPendingLines);

    // Callable from any thread.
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
