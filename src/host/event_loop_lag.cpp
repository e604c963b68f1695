/*
 * Measures how late the event loop runs: a precise timer fires every Period, and each tick records
 * how far the time since the previous tick exceeds Period into a histogram, a count and a sum.
 */
#include "host/event_loop_lag.h"

#include <algorithm>

TEventLoopLag::TEventLoopLag(QObject* parent) : QObject(parent) {
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TEventLoopLag::tick);
    FTimer.start(Period);
    FSinceLastTick.start();
}

void TEventLoopLag::tick() {
    const double elapsed = double(FSinceLastTick.restart()) / 1000.0;
    const double period = std::chrono::duration<double>(Period).count();
    record(std::max(0.0, elapsed - period));
}

void TEventLoopLag::record(double seconds) {
    // lower_bound picks the first bound not below the value, so 0.003 s lands in the 0.005 bucket,
    // and a lateness above 1.0 s only reaches the count and the sum.
    const auto bucket = std::lower_bound(UpperBounds.begin(), UpperBounds.end(), seconds);
    if (bucket != UpperBounds.end()) ++FCounts[size_t(bucket - UpperBounds.begin())];
    ++FCount;
    FSumSeconds += seconds;
}

std::array<quint64, TEventLoopLag::UpperBounds.size()> TEventLoopLag::cumulativeCounts() const {
    std::array<quint64, UpperBounds.size()> cumulative{};
    quint64 running = 0;
    for (size_t i = 0; i < FCounts.size(); ++i) cumulative[i] = running += FCounts[i];
    return cumulative;
}
