/*
 * Runs a data process driven by its own tick timer: each tick writes a flagged summary, then
 * re-sends values. start only restarts that timer.
 */
#include "agents/mtconnect_agent.h"

#include "util/timing.h"

TMTConnectAgent::TMTConnectAgent(const TMaquina& maquina, TProcRegLog3 logProc, IAgentPublisher& mqttCli,
                                 TResumoMemCache& resumos)
    : TAgentDataProcess(maquina, std::move(logProc), mqttCli, resumos),
      loopOverCacheTimer(makeTick([this](TTimerThreadEx&) { loopOverCache(); })) {}

void TMTConnectAgent::start() { loopOverCacheTimer->restart(); }

void TMTConnectAgent::loopOverCache() {
    createResumoIfFlagged();
    resendValues();
}
