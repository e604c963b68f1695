/*
 * Builds and runs one machine agent. The constructor wires the MQTT client's signals, and
 * initializeAgent creates the summary cache, delivery, machine link, data process, handshake and
 * spokesman. The constructor then fills the route table and starts the broker connection. Machine
 * input goes from the link through raw-line forwarding into the last-values handshake, which
 * passes it to the data process; cloud messages reach MQTTMQTTPublish and are dispatched by topic.
 * Reading from the machine pauses while the client has pending output and resumes on its drain
 * signal. Shutdown and the destructor run fixed steps, each wrapped so that a failure is logged
 * and the next step still runs.
 */
#include "agents/dm_agent.h"

#include "agents/agent_sinks.h"
#include "agents/brelk_protocol_agent.h"
#include "agents/last_values_handshake.h"
#include "agents/machine_link.h"
#include "agents/mtconnect_agent.h"
#include "agents/summary_delivery.h"
#include "messaging/payloads.h"
#include "pipeline/agent_portavoz.h"
#include "publishing/topics.h"
#include "summaries/resumo_mem_cache.h"
#include "util/boundary.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/text.h"

#include <utility>

namespace {

// The configured protocol is compared exactly, case included; a protocol matching none of these
// names gets no data process, and so no spokesman.
const QString ProtocolMqtt = QStringLiteral("MQTT");
const QString ProtocolMTConnect = QStringLiteral("MTConnect");
const QString ProtocolBrelk = QStringLiteral("BrelkProtocol");
// RegisterSocketLog files its lines under this serial rather than the machine's own, adding name
// and port to the text.
const QString SocketLogSerial = QStringLiteral("SOCKET");

}  // namespace

// ---- construction and destruction

template <typename Step>
void TDMAgent::atBoundary(const QString& origin, Step&& step) {
    // Straight to the sink: after the shutdown RegisterLog is silent, and these lines matter.
    boundary::AtBoundary(
        origin, [this](const QString& message, bool danger) { FSinks.log(fMaquina.Serial(), message, danger); },
        std::forward<Step>(step));
}

// The client's signals are connected before connectMqtt is called, so every connection event from
// it is handled.
TDMAgent::TDMAgent(const TMaquina& maquina, TAgentEnvironment environment)
    : fMaquina(maquina), FEnvironment(std::move(environment)), FSinks(FEnvironment.log, FEnvironment.statusChanged) {
    connect(&FMQTT, &TMqttClient::connecting, this,
            [this] { atBoundary(QStringLiteral("[TDMAgent.MQTTBeforeConnect]"), [this] { MQTTBeforeConnect(); }); });
    connect(&FMQTT, &TMqttClient::connected, this,
            [this] { atBoundary(QStringLiteral("[TDMAgent.MQTTMQTTConnect]"), [this] { MQTTMQTTConnect(); }); });
    connect(&FMQTT, &TMqttClient::disconnected, this,
            [this] { atBoundary(QStringLiteral("[TDMAgent.MQTTMQTTDisconnect]"), [this] { MQTTMQTTDisconnect(); }); });
    // Incoming messages bypass atBoundary because MQTTMQTTPublish catches its own exceptions.
    connect(&FMQTT, &TMqttClient::messageReceived, this, &TDMAgent::MQTTMQTTPublish);
    // Logged without the danger flag, so a client error does not update FLastErrorMs.
    connect(&FMQTT, &TMqttClient::error, this, [this](const QString& text) { RegisterLog("MQTT Error: " + text); });
    connect(&FMQTT, &TMqttClient::drained, this,
            [this] { atBoundary(QStringLiteral("[TDMAgent.MQTTDrained]"), [this] { MQTTDrained(); }); });
    initializeAgent();
    // The route table is filled before the connection starts, so the connected handler's
    // subscribeTopics finds every topic.
    routeCloudTopics();
    connectMqtt();
    RegisterSocketLog(QStringLiteral("[TDMAgent.DataModuleCreate] criando maquina"));
}

TDMAgent::~TDMAgent() {
    // Every step runs whatever an earlier one raised: summaries must reach the disk.
    const QString origin = QStringLiteral("[TDMAgent.Destroy]");
    // Shutdown returns at once when it already ran, so an explicit call followed by destruction
    // does the work once.
    atBoundary(origin, [this] { Shutdown(); });
    // The spokesman and the data process use the tag table and the cache: they go first.
    portavoz.reset();
    atBoundary(origin, [this] { dataProcess.reset(); });
    atBoundary(origin, [this] { FResumos->persist(); });
}

void TDMAgent::initializeAgent() {
    // These statuses are reported through ChangedStatus while fShutdown is still false.
    fMaquina.setActive(true);
    fMaquina.setTelnetStatus(QStringLiteral("Stand by"));
    fMaquina.setMqttStatus(QStringLiteral("Stand by"));
    ChangedStatus();
    // The cache is created first because the delivery, the data process and the spokesman all take
    // a reference to it.
    FResumos = std::make_unique<TResumoMemCache>(fMaquina.Serial(), agentLog());
    FDelivery = std::make_unique<TSummaryDelivery>(
        *FResumos, agentMqtt, fMaquina.Serial(), [this] { FForwarding.summarySent(); }, agentLog());
    FLink = std::make_unique<TMachineLink>(
        fMaquina.Endereco(), fMaquina.Porta(), agentLog(),
        [this](const QString& message, bool danger) { RegisterSocketLog(message, danger); });
    connect(FLink.get(), &TMachineLink::statusChanged, this, &TDMAgent::setSocketStatus);
    connect(FLink.get(), &TMachineLink::connected, this, [this] {
        // Each link connection is counted and restarts the data process; for the polling agent
        // that restarts its one-second tick.
        ++FMachineConnections;
        if (dataProcess) dataProcess->start();
    });
    FLink->setReceiver([this](const QString& text) { forwardMachineInput(text); });
    connect(FLink.get(), &TMachineLink::lost, this, &TDMAgent::machineLinkLost);

    const TProcRegLog3 log = agentLog();
    const QString& protocolo = fMaquina.Protocolo();
    // MQTT and MTConnect machines share the same agent type; any other protocol leaves dataProcess
    // null, which every handler and step checks.
    if (protocolo == ProtocolMqtt || protocolo == ProtocolMTConnect) {
        dataProcess = std::make_unique<TMTConnectAgent>(fMaquina, log, agentMqtt, *FResumos);
    } else if (protocolo == ProtocolBrelk) {
        auto brelk =
            std::make_unique<TBrelkProtocolAgent>(fMaquina, log, agentMqtt, *FResumos, FEnvironment.plainRequests);
        // The polling agent keeps a raw pointer to the link's socket. FLink is declared before
        // dataProcess, so the data process is destroyed first and the pointer never outlives the
        // socket.
        brelk->SetSocket(&FLink->socket());
        dataProcess = std::move(brelk);
    }
    // The handshake exists even without a data process; its steps each check dataProcess.
    FHandshake = std::make_unique<TLastValuesHandshake>(lastValuesSteps(), log);
    if (dataProcess) portavoz = std::make_unique<TAgentPortavoz>(agentMqtt, fMaquina, *dataProcess, log);
    // For MQTT machines the link is never started, so their input reaches the handshake only
    // through the DataInput route.
    if (protocolo != ProtocolMqtt) FLink->start();
}

void TDMAgent::Shutdown() {
    if (fShutdown) return;
    const QString origin = QStringLiteral("[TDMAgent.Shutdown]");
    // The machine's last input (a partial line, input held during a last-values pause) is
    // processed while the agent still reads, before the power-off.
    atBoundary(origin, [this] { FLink->flushHeldLine(); });
    // Ending the pause here runs any held input through the data process before the power-off
    // summary.
    atBoundary(origin, [this] { FHandshake->shutdown(); });
    fMaquina.setTelnetStatus(QString());
    fMaquina.setMqttStatus(QString());
    fMaquina.setInfo(QString());
    ChangedStatus();
    // From here RegisterLog, RegisterSocketLog and ChangedStatus are silent, which is why the last
    // line goes straight to FSinks.
    fShutdown = true;
    // The link is closed before the power-off summary, so no new machine input can follow it.
    FLink->shutdown();
    atBoundary(origin, [this] {
        if (!dataProcess) return;
        // The power-off is published, notified and written while the connection still exists.
        dataProcess->createPoweroffResumo();
        dataProcess->flushPoweroff();
    });
    // Only asked here: the destructor waits for it, so that agents stopped together close
    // their connections side by side.
    FMQTT.RequestDisconnect();
    // Stops summary delivery and the start time-out, so neither fires during the disconnect.
    stopCloudTimers();
    FSinks.log(fMaquina.Serial(), QStringLiteral("Machine shutdown procedure"), false);
}

// ---- logging and status

TAgentHealth TDMAgent::health() const {
    TAgentHealth health;
    health.serial = fMaquina.Serial();
    health.linesReceived = FLinesReceived;
    health.publications = FMQTT.publications();
    health.machineConnections = FMachineConnections;
    health.brokerConnections = FBrokerConnections;
    health.lastInputMs = FLastInputMs;
    health.lastErrorMs = FLastErrorMs.load(std::memory_order_relaxed);
    health.batchesInMemory = FResumos->amountOfLotesInMemory();
    health.batchesOnDisk = FResumos->amountOfLotesInDisk();
    health.batchesSent = FDelivery->batchesSent();
    health.batchesAcknowledged = FDelivery->batchesAcknowledged();
    health.acknowledgementWaitSinceMs = FDelivery->acknowledgementWaitSinceMs();
    if (dataProcess) {
        TAgentDataProcess::TScriptCounts scripts = dataProcess->scriptCounts();
        health.scriptRuns = scripts.runs;
        health.scriptRunsStoppedAtALimit = scripts.runsStoppedAtALimit;
        health.quarantinedRules = std::move(scripts.quarantined);
    }
    return health;
}

TProcRegLog3 TDMAgent::agentLog() {
    // The lambda captures this, so it is valid only while the agent lives; the parts that receive
    // it are owned by the agent.
    return [this](const QString& message, bool danger) { RegisterLog(message, danger); };
}

void TDMAgent::RegisterLog(const QString& pMsg, bool pDanger) {
    if (fShutdown) return;
    // The error time is atomic because RegisterLog is called from any thread, including timer
    // threads.
    if (pDanger) FLastErrorMs.store(QDateTime::currentMSecsSinceEpoch(), std::memory_order_relaxed);
    FSinks.log(fMaquina.Serial(), pMsg, pDanger);
}

void TDMAgent::RegisterSocketLog(const QString& pMsg, bool pDanger) {
    if (fShutdown) return;
    // A line reads "message | Máquina: name | Porta: 1234".
    FSinks.log(SocketLogSerial,
               pMsg + QStringLiteral(" | Máquina: ") + fMaquina.Nome() + QStringLiteral(" | Porta: ") +
                   QString::number(fMaquina.Porta()),
               pDanger);
}

void TDMAgent::ChangedStatus() {
    if (!fShutdown) FSinks.statusChanged(fMaquina);
}

// ---- machine link

void TDMAgent::setSocketStatus(const QString& status) {
    fMaquina.setTelnetStatus(status);
    ChangedStatus();
}

void TDMAgent::forwardMachineInput(const QString& text) {
    if (fShutdown) return;
    // Only LF characters are counted: "a\nb\n" adds 2, and a CR-only stream adds nothing.
    FLinesReceived += static_cast<quint64>(text.count(u'\n'));
    FLastInputMs = QDateTime::currentMSecsSinceEpoch();
    // The marker tells where an exception came from: "4" during forwarding, "9" after it, in the
    // handshake or the pending-output check.
    QString marker = QStringLiteral("4");
    try {
        const QString lines = FForwarding.forward(text);
        marker = QStringLiteral("9");
        FHandshake->input(lines);
        // Memory stays bounded when the broker is slower than the machine: the machine waits.
        if (FMQTT.HasPendingOutput()) FLink->setReadingPaused(true);
    } catch (const std::exception& error) {
        RegisterLog(QStringLiteral("[TelnetDataAvailable]  | StrackTrace: ") + marker + QStringLiteral(" | ") +
                    ErrorMessage(error));
    }
}

void TDMAgent::machineLinkLost() {
    // During shutdown this is skipped because Shutdown writes its own power-off summary.
    if (fShutdown || !dataProcess) return;
    try {
        dataProcess->createPoweroffResumo();
    } catch (const std::exception& error) {
        RegisterLog(QStringLiteral("[TDMAgent.socketConnectionLost] ") + ErrorMessage(error), true);
    }
}

// ---- cloud link: connection

void TDMAgent::connectMqtt() {
    // Agents speak TLS as the installation does: a TLS-only broker would otherwise never see
    // them, and elsewhere their account would travel in clear.
    FMQTT.Connect(ConnectionSettingsOf(FEnvironment.broker));
}

void TDMAgent::MQTTBeforeConnect() {
    RegisterLog(QStringLiteral("MQTT Conectando... "));
    RegisterSocketLog(QStringLiteral("Conectando..."));
}

void TDMAgent::MQTTMQTTConnect() {
    if (fShutdown) return;
    // Counted on every connection, reconnections included; subscriptions are also made anew on
    // each one.
    ++FBrokerConnections;
    subscribeTopics();
    FDelivery->start();
    // Arms the start time-out for this connection, unless one is already running or a pause is in
    // progress.
    FHandshake->connected();
    for (const TPublication& publication : payloads::MachineAnnouncement(fMaquina))
        agentMqtt.Publish(publication.topic, publication.payload, TmqttQoS::AtMostOnce, publication.retain);
    // The handshake asks only on its first request, so later reconnections do not ask for the last
    // values again.
    if (dataProcess && dataProcess->hasRegras()) FHandshake->request();
    setMqttStatus(QStringLiteral("Online"));
}

void TDMAgent::MQTTMQTTDisconnect() {
    if (fShutdown) return;
    stopCloudTimers();
    setMqttStatus(QStringLiteral("Offline"));
}

// A publication made after the drain was announced (a timer, a summary) may be pending again:
// asking re-arms the wait, and the next drain resumes the machine.
void TDMAgent::MQTTDrained() {
    if (fShutdown || FMQTT.HasPendingOutput()) return;
    FLink->setReadingPaused(false);
}

void TDMAgent::setMqttStatus(const QString& status) {
    fMaquina.setMqttStatus(status);
    RegisterLog(QStringLiteral("MQTT: ") + status);
    ChangedStatus();
}

void TDMAgent::subscribeTopics() {
    for (const QString& topic : FRoutes.topics()) FMQTT.Subscribe(topic, TmqttQoS::AtMostOnce);
}

// What the agent listens to on the cloud link, and what it does with each message.
void TDMAgent::routeCloudTopics() {
    const QString& serial = fMaquina.Serial();
    // A new rule model replaces the rules and then asks for the last values, which happens only
    // the first time.
    FRoutes.add(topics::ModeloRegras(fMaquina.IDModelo()), [this](const QString& payload) {
        if (dataProcess) dataProcess->setRegras(payload);
        FHandshake->request();
    });
    FRoutes.add(topics::GetRegra(serial), [this](const QString& payload) {
        if (portavoz) portavoz->talkAboutRegras(payload);
    });
    FRoutes.add(topics::Get(serial), [this](const QString& payload) {
        if (portavoz) portavoz->talkAboutValues(payload);
    });
    FRoutes.add(topics::SetParam(serial), [this](const QString& payload) { FForwarding.setParam(payload); });
    FRoutes.add(topics::Subscribe(serial), [this](const QString& payload) {
        if (dataProcess) dataProcess->subscribe(payload);
    });
    FRoutes.add(topics::DataInput(serial),
                [this](const QString& payload) { FHandshake->input(payloads::DataInputText(Clock::now(), payload)); });
    FRoutes.add(topics::ResumoAck(serial), [this](const QString& payload) { FDelivery->acknowledge(payload); });
    FRoutes.add(topics::ChangeLog(serial), [this](const QString& payload) {
        if (portavoz) portavoz->talkAboutRegrasChangeLog(payload);
    });
    // serial is captured by value, so the lambda holds its own copy of the string.
    FRoutes.add(topics::GetClientName(serial), [this, serial](const QString&) {
        // Without a clientName function the answer is an empty payload.
        agentMqtt.Publish(topics::Response(serial), FEnvironment.clientName ? FEnvironment.clientName() : QString(),
                          TmqttQoS::AtMostOnce, false);
    });
    // This topic carries no serial, so every agent subscribed to it receives the same reference
    // table.
    FRoutes.add(topics::TabReferencia(), [this](const QString& payload) {
        if (dataProcess) dataProcess->readTabReferencia(payload);
    });
    // The answer goes to the handshake, which ignores it during a pause or after shutdown.
    FRoutes.add(topics::LastValues(serial), [this](const QString& payload) { FHandshake->received(payload); });
}

void TDMAgent::stopCloudTimers() {
    FDelivery->stop();
    FHandshake->disconnected();
}

// ---- cloud link: messages

void TDMAgent::MQTTMQTTPublish(const QString& topic, const QString& payload) {
    if (fShutdown) return;
    try {
        // A topic with no route is ignored; the result of dispatch is not used.
        FRoutes.dispatch(topic, payload);
    } catch (const std::exception& error) {
        RegisterLog(QStringLiteral("MQTT Exception: ") + ErrorMessage(error));
    }
}

TLastValuesHandshake::TSteps TDMAgent::lastValuesSteps() {
    TLastValuesHandshake::TSteps steps;
    steps.request = [this] {
        // The request carries an empty payload on the get topic.
        agentMqtt.Publish(topics::LastValuesGet(fMaquina.Serial()), QString(), TmqttQoS::AtMostOnce, false);
    };
    steps.apply = [this](const QString& payload) {
        // The cache's last summary is passed together with the cloud's values.
        if (dataProcess) dataProcess->setLastValuesRegras(payload, FResumos->queryLast());
    };
    steps.initialise = [this] {
        if (dataProcess) dataProcess->initializeRegrasAndWriteResumo(Clock::now());
    };
    steps.start = [this] { startMachine(); };
    steps.run = [this](const QString& text) {
        if (dataProcess) dataProcess->run(text);
    };
    return steps;
}

void TDMAgent::startMachine() {
    RegisterLog(QStringLiteral("starting machine ") + text::Quoted(fMaquina.Nome()) + QStringLiteral("..."));
    if (dataProcess) {
        // Read before the rules mutex is taken: the cache may have to read batch files.
        dataProcess->setLastValuesFromResumo(FResumos->queryLast());
        dataProcess->start();
    }
    // The last-values topic stays in the route table, so a later reconnection subscribes to it
    // again.
    FMQTT.Unsubscribe(topics::LastValues(fMaquina.Serial()));
}
