#pragma once

#include "util/log_types.h"

#include <QObject>
#include <QString>

#include <memory>

class IAgentProcessManager;
class TMachineTable;
class TQuitWatch;
class TTimerThread;

// Starts and stops the machine agents through the process manager: one agent per row of the
// machine table, once every row names its serial, manufacturer, line and model. From the first
// start on, the summary-cache counters of all agents are logged every
// Timing::resumoCountersLog. Main thread only.
class TAgentsControl : public QObject {
    Q_OBJECT

public:
    // agents and machines must outlive the control.
    TAgentsControl(IAgentProcessManager& agents, TMachineTable& machines, TProcRegLog3 log, const TQuitWatch& quit,
                   QObject* parent = nullptr);
    ~TAgentsControl() override;

    // Throws MeltrixError with the first incomplete row's message, nothing started. Otherwise
    // clears the rows' statuses and replaces every agent by one per row; a failure of the
    // process manager is logged and the agents still count as started.
    void start();
    void stop();
    // The window closes: the agents stop and the counters are no longer logged.
    void close();
    bool started() const { return FStarted; }
    // "<n> machines, <c> machine links connected, <b> batches waiting for acknowledgement".
    QString statusLine() const;

signals:
    void startedChanged(bool started);
    void startRefused();  // an incomplete row: the log says which

private:
    void validate();
    void clearStatuses();
    void logCounters();

    IAgentProcessManager& FAgents;
    TMachineTable& FMaquinas;
    const TProcRegLog3 FLog;
    const TQuitWatch& FQuit;
    bool FStarted = false;
    std::unique_ptr<TTimerThread> FTimerLogCache;
};
