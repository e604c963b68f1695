#pragma once

#include "settings/maquina.h"
#include "util/log_types.h"

#include <QString>

#include <mutex>

// Where a machine agent's log lines and status changes go: the installation's sinks, always
// on the main thread, queued with their own copies so that they are written even when the
// agent is gone by then. Callable from any thread.
class TAgentSinks {
public:
    TAgentSinks(TProcRegLog2 log, TMaquinaStatusChangedProc statusChanged);

    // A line of the log named serial ("SOCKET" for the shared machine-link log).
    void log(const QString& serial, const QString& message, bool danger);
    void statusChanged(const TMaquina& record);

private:
    TProcRegLog2 FLog;
    TMaquinaStatusChangedProc FStatusChanged;
    std::mutex FLogGuard;  // lines of one agent are queued in the order they were written
};
