#include "agents/summary_delivery.h"

#include "summaries/resumo_mem_cache.h"
#include "util/boundary.h"
#include "util/clock.h"
#include "util/hex_ids.h"
#include "util/timing.h"

namespace {

int Milliseconds(std::chrono::milliseconds interval) { return static_cast<int>(interval.count()); }

}  // namespace

TSummaryDelivery::TSummaryDelivery(TResumoMemCache& resumos, std::function<void(const QString&)> send,
                                   std::function<void()> afterSend, TProcRegLog3 log)
    : FResumos(resumos),
      FSend(std::move(send)),
      FAfterSend(std::move(afterSend)),
      FLog(std::move(log)),
      FLastResumosLog(Clock::now()) {
    reenableSendResumoTimer.setSingleShot(true);
    connect(&reenableSendResumoTimer, &QTimer::timeout, this,
            boundary::Guarded(QStringLiteral("[TDMAgent.reenableSendResumo]"), FLog, [this] {
                if (FTimerSendResumos) FTimerSendResumos->RestartThread();
            }));
}

TSummaryDelivery::~TSummaryDelivery() = default;

void TSummaryDelivery::start() {
    if (FTimerSendResumos) return;
    FTimerSendResumos = std::make_unique<TTimerThread>(
        false, Milliseconds(Timing::get().sendResumos), [this](TTimerThread&) { sendNext(); }, false, FLog);
}

void TSummaryDelivery::stop() {
    reenableSendResumoTimer.stop();
    if (!FTimerSendResumos) return;
    // Often called from the timer's own tick: paused now, freed once the tick is over.
    FTimerSendResumos->PauseThread();
    FTimerSendResumos.release()->deleteLater();
}

void TSummaryDelivery::sendNext() {
    if (!FTimerSendResumos) {
        FLog(QStringLiteral("[sendResumosTimer] FTimerSendResumos está not assigned, verificar..."), false);
        return;
    }
    if (FLastResumosLog.msecsTo(Clock::now()) >= Timing::get().resumoCountersLog.count()) {
        FLog(QStringLiteral("Quantidade de resumos em memoria: %1 Resumos em memoria array: %2 Resumos em disco: %3")
                 .arg(FResumos.amountOfLotesInMemory())
                 .arg(FResumos.amountOfLotesInMemoryArray())
                 .arg(FResumos.amountOfLotesInDisk()),
             false);
        FLastResumosLog = Clock::now();
    }
    FTimerSendResumos->PauseThread();
    const QString text = FResumos.amountOfLotes() == 0 ? QString() : FResumos.get();
    if (text.isEmpty()) {
        FTimerSendResumos->RestartThread();
        return;
    }
    reenableSendResumoTimer.stop();
    countRetry(text);
    FSend(text);
    waitForAcknowledgement();
    if (FAfterSend) FAfterSend();
}

void TSummaryDelivery::countRetry(const QString& batch) {
    const QString digest = hex_ids::Sha1(batch);
    if (digest == lastResumoSent && lastResumoSentRetryCount < HighestRetry) ++lastResumoSentRetryCount;
    lastResumoSent = digest;
}

void TSummaryDelivery::waitForAcknowledgement() {
    const auto& timing = Timing::get();
    reenableSendResumoTimer.start(
        Milliseconds(timing.resumoAckWait + timing.resumoAckWaitPerRetry * lastResumoSentRetryCount));
}

void TSummaryDelivery::acknowledge(const QString& payload, const QString& serial) {
    if (payload != lastResumoSent) {
        FLog(
            QStringLiteral("(Agent ") + serial +
                QStringLiteral(") Uma confirmação de resumo recebido não condiz com o último resumo enviado. IGNORADO"),
            false);
        return;
    }
    reenableSendResumoTimer.stop();
    FResumos.delete_();
    lastResumoSentRetryCount = 0;
    sendNext();
}
