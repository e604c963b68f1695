/*
 * Runs the send loop for summary batches on a TTimerThread, and the wait for their acknowledgement
 * on a single-shot QTimer. Each tick pauses the send timer and publishes the cache's current
 * batch. The send timer then restarts in one of two ways. If the wait runs out, the same batch
 * goes out again on a later tick. If acknowledge deletes the batch, it sends the next batch at
 * once. The digest from countRetry ties each acknowledgement to its batch and counts repetitions,
 * which lengthen the wait. A second QTimer checks, at the send interval, for summaries held only
 * in memory.
 */
#include "agents/summary_delivery.h"

#include "messaging/payloads.h"
#include "publishing/topics.h"
#include "summaries/resumo_mem_cache.h"
#include "util/boundary.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/hex_ids.h"
#include "util/text_lines.h"
#include "util/timing.h"

TSummaryDelivery::TSummaryDelivery(TResumoMemCache& resumos, IAgentPublisher& publisher, QString serial,
                                   std::function<void()> afterSend, TProcRegLog3 log)
    : FResumos(resumos),
      FPublisher(publisher),
      FSerial(std::move(serial)),
      FAfterSend(std::move(afterSend)),
      FLog(std::move(log)),
      FLastResumosLog(Clock::now()) {
    // Each timeout restarts the paused send loop, so an unacknowledged batch is sent again on the
    // next tick.
    reenableSendResumoTimer.setSingleShot(true);
    connect(&reenableSendResumoTimer, &QTimer::timeout, this,
            boundary::Guarded(QStringLiteral("[TDMAgent.reenableSendResumo]"), FLog, [this] {
                if (FTimerSendResumos) FTimerSendResumos->RestartThread();
            }));
    connect(
        &FUnwrittenWatch, &QTimer::timeout, this,
        boundary::Guarded(QStringLiteral("[TSummaryDelivery.reportUnwritten]"), FLog, [this] { reportUnwritten(); }));
}

TSummaryDelivery::~TSummaryDelivery() = default;

void TSummaryDelivery::start() {
    if (FTimerSendResumos) return;
    // The check for unwritten summaries shares the send interval.
    FUnwrittenWatch.start(Timing::get().sendResumos);
    FTimerSendResumos = std::make_unique<TTimerThread>(
        Timing::get().sendResumos, [this](TTimerThread&) { sendNext(); }, TTimerRepeat::Repeating, TTimerStart::Running,
        FLog);
}

void TSummaryDelivery::stop() {
    reenableSendResumoTimer.stop();
    FUnwrittenWatch.stop();
    TTimerThread::Dispose(FTimerSendResumos);
}

void TSummaryDelivery::sendNext() {
    if (!FTimerSendResumos) {
        FLog(QStringLiteral("[sendResumosTimer] FTimerSendResumos está not assigned, verificar..."), false);
        return;
    }
    // The counts are logged at most once per resumoCountersLog period, however often the loop
    // runs.
    if (FLastResumosLog.msecsTo(Clock::now()) >= Timing::get().resumoCountersLog.count()) {
        FLog(QStringLiteral("Quantidade de resumos em memoria: %1 Resumos em memoria array: %2 Resumos em disco: %3")
                 .arg(FResumos.amountOfLotesInMemory())
                 .arg(FResumos.amountOfLotesInMemoryArray())
                 .arg(FResumos.amountOfLotesInDisk()),
             false);
        FLastResumosLog = Clock::now();
    }
    // The timer is paused before the batch is read, so no tick sends another batch while this one
    // waits for its acknowledgement.
    FTimerSendResumos->PauseThread();
    // When the cache holds nothing, get is not called; an empty batch resumes the timer so the
    // next tick looks again.
    const QString text = FResumos.amountOfLotes() == 0 ? QString() : FResumos.get();
    if (text.isEmpty()) {
        FTimerSendResumos->RestartThread();
        return;
    }
    reenableSendResumoTimer.stop();
    // The digest is stored before sending, so it already matches when the acknowledgement arrives.
    countRetry(text);
    send(text);
    // The wait starts even when send only logged a missing broker connection, so that batch is
    // tried again once the wait runs out.
    waitForAcknowledgement();
    if (FAfterSend) FAfterSend();
}

void TSummaryDelivery::send(const QString& batch) {
    if (FPublisher.IsConnected()) {
        FPublisher.Publish(topics::Resumo(FSerial), batch, TmqttQoS::AtMostOnce, false);
        // The counter and FSentAtMs change only for a batch that was actually published.
        ++FBatchesSent;
        FSentAtMs = QDateTime::currentMSecsSinceEpoch();
        return;
    }
    FLog(QStringLiteral("[TDMAgent.sendResumo] (Agent ") + FSerial +
             QStringLiteral(") Tentando enviar resumo sem conexão com MQTT!"),
         false);
}

void TSummaryDelivery::countRetry(const QString& batch) {
    const QString digest = hex_ids::Sha1(batch);
    // The same digest twice in a row counts one repetition, up to HighestRetry. A different batch
    // leaves the count as it was, and only acknowledge resets it to 0.
    if (digest == lastResumoSent && lastResumoSentRetryCount < HighestRetry) ++lastResumoSentRetryCount;
    lastResumoSent = digest;
}

void TSummaryDelivery::waitForAcknowledgement() {
    const auto& timing = Timing::get();
    // For example, with a 30 s base and 10 s per repetition, a batch sent for the fourth time
    // waits 30 + 3 × 10 = 60 s, and the wait is never longer than 30 + 9 × 10 = 120 s.
    reenableSendResumoTimer.start(timing.resumoAckWait + timing.resumoAckWaitPerRetry * lastResumoSentRetryCount);
}

void TSummaryDelivery::acknowledge(const QString& payload) {
    // Any payload other than the last batch's digest is ignored, for example an acknowledgement of
    // an earlier batch, and the current wait keeps running.
    if (payload != lastResumoSent) {
        FLog(
            QStringLiteral("(Agent ") + FSerial +
                QStringLiteral(") Uma confirmação de resumo recebido não condiz com o último resumo enviado. IGNORADO"),
            false);
        return;
    }
    reenableSendResumoTimer.stop();
    try {
        FResumos.delete_();
    } catch (const std::exception& error) {
        FLog(QStringLiteral("[TDMAgent.MQTTMQTTPublish.ACK] (Agent ") + FSerial + QStringLiteral(") ERRO: ") +
                 ErrorMessage(error),
             false);
        return;
    }
    // Only after the batch is deleted does the count reset and the next batch go out, without
    // waiting for a tick.
    ++FBatchesAcknowledged;
    lastResumoSentRetryCount = 0;
    sendNext();
}

void TSummaryDelivery::reportUnwritten() {
    const TResumoMemCache::TUnwritten unwritten = FResumos.unwritten();
    // When no summary is held only in memory, the reported count resets, so a new occurrence is
    // reported at once.
    if (unwritten.summaries == 0) {
        FUnwrittenReported = 0;
        return;
    }
    const bool repeatDue = FUnwrittenReportedAt.msecsTo(Clock::now()) >= Timing::get().operatorAlarmRepeat.count();
    // A report is sent only when the number grew past the last report and, after a first report,
    // operatorAlarmRepeat has passed. For example, after 5 were reported, 8 a few seconds later
    // waits, and 8 after the period is reported.
    if (unwritten.summaries <= FUnwrittenReported || (FUnwrittenReported > 0 && !repeatDue)) return;
    // Nothing is recorded while disconnected, so a later check tries the report again.
    if (!FPublisher.IsConnected()) return;
    const QString report = text_lines::Join({
        QStringLiteral("SERIAL: ") + FSerial,
        QStringLiteral("VERSÃO MELTRIX: ") + payloads::Versao(),
        QString(),
        QStringLiteral("ERRO: %1 summaries are in memory only, they could not be written to disk: %2")
            .arg(unwritten.summaries)
            .arg(unwritten.reason),
    });
    FPublisher.Publish(topics::Erro(FSerial), report, TmqttQoS::AtMostOnce, false);
    FUnwrittenReported = unwritten.summaries;
    FUnwrittenReportedAt = Clock::now();
}
