#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include <deque>

// One line on its way to its daily file: the serial and the day choose the file.
struct TLogLine {
    QString serial;
    QDate day;
    QString line;  // stamped, without the line break
};

// The lines waiting for the disk, oldest first, at most a fixed number of them: when the disk
// cannot keep up, the oldest lines go, and the next take says in the installation's own log
// how many were lost. Not thread-safe: its owner locks.
class TLogLineQueue {
public:
    explicit TLogLineQueue(qsizetype bound);

    void push(TLogLine line);
    bool isEmpty() const { return FLines.empty(); }

    // Every line queued, oldest first; when lines were dropped since the last take, a line of
    // the installation's log that counts them comes first.
    QList<TLogLine> takeAll();

private:
    const qsizetype FBound;
    std::deque<TLogLine> FLines;
    qsizetype FDropped = 0;
};
