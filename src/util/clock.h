#pragma once

#include <QDateTime>

#include <optional>

// The one source of "now" for code that compares the current time with stored times.
// Tests may freeze or move it; production code only reads it.
namespace Clock {

QDateTime now();     // local time
QDateTime nowUtc();  // the same instant in UTC

// The same instant as milliseconds since the Unix epoch, to within the kernel's tick (1 to
// 10 ms): cheap, for hot paths that only compare instants with each other.
qint64 nowMSecsSinceEpoch();

// Within its scope, on its thread, nowMSecsSinceEpoch() gives the instant the scope began:
// the values of one batch of lines share one time, read once instead of for every value.
class TSameInstant {
public:
    TSameInstant();
    ~TSameInstant();
    TSameInstant(const TSameInstant&) = delete;
    TSameInstant& operator=(const TSameInstant&) = delete;

private:
    std::optional<qint64> FOuter;
};

void setNow(const QDateTime& fixed);  // freezes the clock at this instant
void advance(qint64 milliseconds);    // moves a frozen clock forward
void reset();                         // back to the system clock

}  // namespace Clock
