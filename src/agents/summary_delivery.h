#pragma once

#include "publishing/agent_publisher.h"
#include "util/log_types.h"
#include "util/timer_thread.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class TResumoMemCache;

// The delivery of a machine's summary batches to the cloud: every send interval the next
// batch (the same one until acknowledged) is published, and the loop waits for the
// acknowledgement carrying the batch's SHA-1: 30 s plus 10 s per repetition of the same
// batch. A matching acknowledgement deletes the batch and sends the next one at once.
// Summaries that cannot be written to disk are reported on the machine's ERRO topic, when
// they appear and again, while their number grows, at most once a minute.
// Main thread only.
class TSummaryDelivery : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 HighestRetry = 9;

    // Batches are published on the machine's RESUMO topic; afterSend runs after each.
    TSummaryDelivery(TResumoMemCache& resumos, IAgentPublisher& publisher, QString serial,
                     std::function<void()> afterSend, TProcRegLog3 log);
    ~TSummaryDelivery() override;

    void start();  // once the broker connection is up
    void stop();   // connection lost or agent ending

    // A RESUMOACK payload: the digest of the batch sent last, or it is ignored (logged).
    void acknowledge(const QString& payload);
    // One pass of the send loop (the timer's tick; also run after an acknowledgement).
    void sendNext();

    quint64 batchesSent() const { return FBatchesSent; }
    quint64 batchesAcknowledged() const { return FBatchesAcknowledged; }
    // When the batch sent last went out, while its acknowledgement is awaited; 0 otherwise.
    qint64 acknowledgementWaitSinceMs() const { return reenableSendResumoTimer.isActive() ? FSentAtMs : 0; }

private:
    void send(const QString& batch);
    void countRetry(const QString& batch);
    void waitForAcknowledgement();
    void reportUnwritten();

    TResumoMemCache& FResumos;
    IAgentPublisher& FPublisher;
    const QString FSerial;
    std::function<void()> FAfterSend;
    TProcRegLog3 FLog;
    QString lastResumoSent;  // SHA-1 of the batch sent last
    quint16 lastResumoSentRetryCount = 0;
    QDateTime FLastResumosLog;
    std::unique_ptr<TTimerThread> FTimerSendResumos;
    QTimer reenableSendResumoTimer;  // the wait for an acknowledgement
    QTimer FUnwrittenWatch;          // summaries that are in memory only
    qsizetype FUnwrittenReported = 0;
    QDateTime FUnwrittenReportedAt;
    quint64 FBatchesSent = 0;
    quint64 FBatchesAcknowledged = 0;
    qint64 FSentAtMs = 0;
};
