/*
 * Polls a machine that answers only when asked. A timer tick calls fetchSocket, which builds one
 * request line from the rules whose interval has passed and sends it over the agent socket while
 * that is connected. The tick then runs the base class's re-send pass. buildRequest stamps each
 * rule it includes with the poll time, so IsDue skips that rule until its interval has passed
 * again. afterLines lets at most one summary be created per clock second.
 */
#include "agents/brelk_protocol_agent.h"

#include "agents/agent_socket.h"
#include "util/cipher.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/timing.h"

namespace {

// A rule never polled is due; otherwise once its interval (at least a second, in whole
// seconds) has passed.
bool IsDue(const TRegra& regra, const QDateTime& now) {
    const QDateTime& lastAsked = regra.Valor().timestampUltimoGet;
    if (!lastAsked.isValid()) return true;
    // The interval is in milliseconds, raised to 1000 and cut to whole seconds: 2500 polls every 2
    // s, 300 is raised to 1000 and polls every 1 s.
    const qint64 intervalSeconds = std::max(regra.IntervaloMinimo, 1000) / 1000;
    return lastAsked.secsTo(now) >= intervalSeconds;
}

QString PollKey(const TRegra& regra) {
    const QString& name = regra.OriginalName();
    // Only one leading underscore is dropped: "_speed" is asked as "speed", "__x" as "_x".
    return name.startsWith(u'_') ? name.mid(1) : name;
}

}  // namespace

TBrelkProtocolAgent::TBrelkProtocolAgent(const TMaquina& maquina, TProcRegLog3 logProc, IAgentPublisher& mqttCli,
                                         TResumoMemCache& resumos, bool plainRequests)
    : TAgentDataProcess(maquina, logProc, mqttCli, resumos),
      FPlainRequests(plainRequests),
      fetchSocketTimer(makeTick([this](TTimerThreadEx&) { fetchSocket(); })) {}

TBrelkProtocolAgent& TBrelkProtocolAgent::SetSocket(TAgentSocket* socket) {
    FAgentSocket = socket;
    return *this;
}

void TBrelkProtocolAgent::start() { fetchSocketTimer->restart(); }

QString TBrelkProtocolAgent::buildRequest() {
    const QDateTime now = Clock::now();
    QString request;
    TRegras::forEach(regras().protBrelkProtList(), [&](TRegra& regra) {
        if (!IsDue(regra, now)) return;
        // Each due rule appends "|key|parameter", so rules A and B due together give "|A|pA|B|pB",
        // with the leading pipe included.
        request += u'|' + PollKey(regra) + u'|' + regra.ProtocoloParametro;
        // The stamp is set while the request is built, before any send. A rule whose request is
        // never sent or fails still waits a full interval.
        regra.Valor().timestampUltimoGet = now;
    });
    // Plain mode sends the bare pipe list. Otherwise "GET" is prefixed and the whole line is
    // encrypted. An empty result tells fetchSocket to send nothing.
    if (request.isEmpty() || FPlainRequests) return request;
    return cipher::EncriptarLinha(QStringLiteral("GET") + request);
}

void TBrelkProtocolAgent::fetchSocket() {
    if (!hasRegras()) return;
    if (FAgentSocket && FAgentSocket->isConnected()) {
        try {
            const QString request = buildRequest();
            if (request.isEmpty()) return;
            // The connection is checked again just before sending. If it dropped meanwhile,
            // nothing goes out, but the rules stay marked as asked.
            if (FAgentSocket->isConnected()) FAgentSocket->Send(request + QStringLiteral("\r\n"));
        } catch (const std::exception& error) {
            RegisterLog(QStringLiteral("[ExecuteList] ") + ErrorMessage(error), false);
        }
    }
    // The re-send pass runs on every tick that has rules, whether or not the socket is connected.
    resendValues();
}

void TBrelkProtocolAgent::afterLines() {
    const QDateTime now = Clock::now();
    // A call in the same whole second as the last created summary returns without creating
    // another.
    if (lastCreatedSummary.isValid() && lastCreatedSummary.secsTo(now) == 0) return;
    createResumoIfFlagged();
    lastCreatedSummary = now;
}
