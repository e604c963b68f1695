#include "host/log_screen_feed.h"

#include "host/log_file_writer.h"
#include "util/boundary.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>

TLogScreenFeed::TLogScreenFeed(TDelivery deliver, qsizetype maxPendingLines)
    : FDeliver(std::move(deliver)), FMaxPendingLines(maxPendingLines) {}

// A thread that floods a full feed waits for the screen's next turn: it is losing lines to
// the screen anyway, and a few hundred threads that never wait would leave the screen's thread
// almost no processor time. The screen's own thread never waits.
void TLogScreenFeed::add(const QString& serial, const QString& line, bool danger) {
    bool full = false;
    {
        std::lock_guard lock(FGuard);
        full = FPending.size() >= FMaxPendingLines;
        if (full) {
            FPending.removeFirst();
            ++FDropped;
        }
        FPending.append({serial, line, danger});
        if (!FDeliveryQueued) {
            FDeliveryQueued = true;
            QMetaObject::invokeMethod(this, &TLogScreenFeed::deliver, Qt::QueuedConnection);
        }
    }
    if (full && QThread::currentThread() != thread()) std::this_thread::sleep_for(BatchInterval);
}

void TLogScreenFeed::deliver() {
    TLogScreenBatch lines;
    {
        std::lock_guard lock(FGuard);
        if (FDropped > 0)
            lines.append({QString(),
                          TLogFileWriter::StampedLine(
                              QStringLiteral("[TFormPrincipal.RegisterLog2] %1 linhas de log não mostradas na tela")
                                  .arg(FDropped)),
                          true});
        FDropped = 0;
        const qsizetype taken = std::min(FPending.size(), MaxBatchLines);
        lines.append(FPending.first(taken));
        FPending.remove(0, taken);
        FDeliveryQueued = !FPending.isEmpty();
        if (FDeliveryQueued) QTimer::singleShot(BatchInterval, this, &TLogScreenFeed::deliver);
    }
    boundary::AtBoundary(QStringLiteral("[TFormPrincipal.RegisterLog2]"), {}, [&] { FDeliver(lines); });
}
