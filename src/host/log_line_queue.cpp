/*
 * Bounds the lines waiting for the writer: push drops the oldest when full and counts it; takeAll
 * empties the queue and puts a stamped count line for the installation's log first.
 */
#include "host/log_line_queue.h"

#include "host/log_file_writer.h"

#include "util/clock.h"

TLogLineQueue::TLogLineQueue(qsizetype bound) : FBound(bound) {}

void TLogLineQueue::push(TLogLine line) {
    if (static_cast<qsizetype>(FLines.size()) >= FBound) {
        FLines.pop_front();
        ++FDropped;
    }
    FLines.push_back(std::move(line));
}

QList<TLogLine> TLogLineQueue::takeAll() {
    QList<TLogLine> taken;
    // Room for every queued line plus the count line that may come first.
    taken.reserve(static_cast<qsizetype>(FLines.size()) + 1);
    if (FDropped > 0) {
        taken.append({QString(), Clock::now().date(),
                      TLogFileWriter::StampedLine(
                          QStringLiteral("[TLogFileWriter] %1 linhas de log descartadas: o disco não acompanhou")
                              .arg(FDropped))});
        FDropped = 0;
    }
    for (TLogLine& line : FLines) taken.append(std::move(line));
    FLines.clear();
    return taken;
}
