#pragma once

#include "publishing/agent_publisher.h"

#include <QDateTime>
#include <QString>

// The cloud's LOG_TELNET switch (SET_PARAM): while it is on, every block the machine sends is
// also published as it came on the machine's TELNET topic. It switches itself off at the first
// summary sent 1800 minutes (30 hours) or more after it was switched on. Main thread only.
class TRawLineForwarding {
public:
    static constexpr qint64 OnMinutes = 1800;

    TRawLineForwarding(IAgentPublisher& publisher, QString serial);

    void setParam(const QString& payload);
    // Publishes the block while on and connected; returns the block as the pipeline then
    // takes it (with the TELNET topic's padding when it applied).
    QString forward(const QString& block);
    void summarySent();

    bool on() const { return FOn; }

private:
    IAgentPublisher& FPublisher;
    const QString FSerial;
    bool FOn = false;
    QDateTime FShutdownAt;
};
