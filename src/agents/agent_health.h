#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// One agent's counts for the installation's health view, copied on the main thread. The links' states are the machine
// table's. Times are milliseconds since the epoch, 0 for never.
struct TAgentHealth {
    QString serial;
    quint64 linesReceived = 0;
    quint64 publications = 0;
    quint64 machineConnections = 0;  // each one after the first is a reconnection
    quint64 brokerConnections = 0;
    qint64 lastInputMs = 0;
    qint64 lastErrorMs = 0;
    int batchesInMemory = 0;
    quint32 batchesOnDisk = 0;
    quint64 batchesSent = 0;
    quint64 batchesAcknowledged = 0;
    qint64 acknowledgementWaitSinceMs = 0;  // the batch sent last, while unacknowledged
    quint64 scriptRuns = 0;
    quint64 scriptRunsStoppedAtALimit = 0;
    QStringList quarantinedRules;
};
