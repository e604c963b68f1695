#include "host/log_line_queue.h"

#include "util/clock.h"
#include "util/date_time.h"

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
    taken.reserve(static_cast<qsizetype>(FLines.size()) + 1);
    if (FDropped > 0) {
        const QDateTime now = Clock::now();
        taken.append({QString(), now.date(),
                      date_time::DiaHora(now) +
                          QStringLiteral(" [TLogFileWriter] %1 linhas de log descartadas: o disco não acompanhou")
                              .arg(FDropped)});
        FDropped = 0;
    }
    for (TLogLine& line : FLines) taken.append(std::move(line));
    FLines.clear();
    return taken;
}
