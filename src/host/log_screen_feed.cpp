#include "host/log_screen_feed.h"

#include "host/log_file_writer.h"
#include "util/boundary.h"

TLogScreenFeed::TLogScreenFeed(TDelivery deliver, qsizetype maxPendingLines)
    : FDeliver(std::move(deliver)), FMaxPendingLines(maxPendingLines) {}

void TLogScreenFeed::add(const QString& serial, const QString& line, bool danger) {
    std::lock_guard lock(FGuard);
    if (FPending.size() >= FMaxPendingLines) {
        FPending.removeFirst();
        ++FDropped;
    }
    FPending.append({serial, line, danger});
    if (FDeliveryQueued) return;
    FDeliveryQueued = true;
    QMetaObject::invokeMethod(this, &TLogScreenFeed::deliver, Qt::QueuedConnection);
}

void TLogScreenFeed::deliver() {
    TLogScreenBatch lines;
    {
        std::lock_guard lock(FGuard);
        lines.swap(FPending);
        if (FDropped > 0)
            lines.prepend({QString(),
                           TLogFileWriter::StampedLine(
                               QStringLiteral("[TFormPrincipal.RegisterLog2] %1 linhas de log não mostradas na tela")
                                   .arg(FDropped)),
                           true});
        FDropped = 0;
        FDeliveryQueued = false;
    }
    boundary::AtBoundary(QStringLiteral("[TFormPrincipal.RegisterLog2]"), {}, [&] { FDeliver(lines); });
}
