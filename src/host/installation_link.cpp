/*
 * Sets up the installation's own broker connection. The constructor wires the MQTT client's
 * signals and the single-shot first-connection timer once, each through a guarded handler.
 * connectToBroker reads the broker settings and description, rebuilds the routes and connects with
 * a retained empty will on the presence topic. onConnected then subscribes to every route topic,
 * publishes presence and starts the alive timer. Incoming messages go first to the routes, then to
 * the one-off answers registered by awaitAnswer. The presence, will, alive and report topics all
 * use FDescription, the description read by the last connectToBroker, not the one in the current
 * settings.
 */
#include "host/installation_link.h"

#include "host/installation_origin.h"
#include "messaging/client_name.h"
#include "messaging/payloads.h"
#include "publishing/topics.h"
#include "settings/machine_table.h"
#include "settings/settings.h"
#include "util/app_paths.h"
#include "util/boundary.h"
#include "util/error.h"
#include "util/tcp_port.h"
#include "util/timing.h"

namespace {

// "Alive!" answers the liveness question and is repeated by tmrForceAlive. "ONLINE" is the
// retained presence that the will or disconnectFromBroker replaces with an empty payload.
const QString Alive = QStringLiteral("Alive!");
const QString Online = QStringLiteral("ONLINE");
// The broker tells connections apart by identifier; the agents use the plain prefix.
const QString ControllerClientIdPrefix = QStringLiteral("meltrix_cfg");
// Passed as the MQTT keep-alive; a client silent for about one and a half of these is taken as
// lost, and the broker then publishes its will.
constexpr std::chrono::seconds BrokerKeepAlive{60};

}  // namespace

// Each slot goes through boundary::Guarded with the log and an origin such as
// "[TFormPrincipal.MQTTConnected]", so its failures are logged under that origin.
template <typename Handler>
auto TInstallationLink::guarded(const char* handler, Handler step) {
    return boundary::Guarded(InstallationOrigin(handler), FLog, std::move(step));
}

TInstallationLink::TInstallationLink(TSettings& settings, const TMachineTable& machines, TRouting routing,
                                     TProcRegLog3 log, QObject* parent)
    : QObject(parent), FSettings(settings), FMaquinas(machines), FRouting(std::move(routing)), FLog(std::move(log)) {
    // The client's signals are connected only here; connectToBroker may run many times without
    // connecting them again, so each event reaches its handler once.
    attachClient();
    // Single-shot, so one connectSoon gives at most one connectToBroker. connectToBroker also
    // stops it, so a pending first connection cannot follow a manual one.
    FFirstConnection.setSingleShot(true);
    connect(&FFirstConnection, &QTimer::timeout, this, guarded("ConectarMQTT", [this] { connectToBroker(); }));
}

TInstallationLink::~TInstallationLink() {
    // Timers stop and every client signal to this object is disconnected first, so the
    // disconnected event that disconnectFromBroker may raise never reaches a link being destroyed.
    FFirstConnection.stop();
    tmrForceAlive.stop();
    FMQTT.disconnect(this);
    disconnectFromBroker();
}

void TInstallationLink::attachClient() {
    connect(&FMQTT, &TMqttClient::connecting, this,
            guarded("MQTTConnecting", [this] { FLog(QStringLiteral("Conectando..."), false); }));
    connect(&FMQTT, &TMqttClient::connected, this, guarded("MQTTConnected", [this] { onConnected(); }));
    connect(&FMQTT, &TMqttClient::disconnected, this, guarded("MQTTDisconnected", [this] { onDisconnected(); }));
    connect(&FMQTT, &TMqttClient::error, this, guarded("MQTTError", [this](const QString& text) {
        FLog(QStringLiteral("MQTTMQTTError: ") + text, true);
    }));
    connect(&FMQTT, &TMqttClient::messageReceived, this,
            guarded("MQTTPublishReceived",
                    [this](const QString& topic, const QString& payload) { onMessage(topic, payload); }));
    connect(&tmrForceAlive, &QTimer::timeout, this, guarded("tmrForceAliveTimer", [this] { tmrForceAliveTimer(); }));
}

void TInstallationLink::routeQuestions(TCloudRoutes& routes, const QString& description) {
    // Both answers publish under FDescription. That is the same description as the one given here
    // whenever buildRoutes is the caller.
    routes.add(topics::IsLive(description), [this](const QString&) { publishAlive(); });
    routes.add(topics::GetMachines(description), [this](const QString&) { publishMachineReport(); });
}

// ---------------------------------------------------------------- connection

void TInstallationLink::connectSoon() { FFirstConnection.start(Timing::get().firstBrokerConnection); }

void TInstallationLink::connectToBroker() {
    // A manual connection, as after a settings save, supersedes a pending first connection.
    FFirstConnection.stop();
    client_name::Set(payloads::ClientName(app_paths::ComputerName()));
    const TBrokerSettings broker = FSettings.Broker();
    // On an unusable port nothing else changes: FDescription and FRoutes keep the values of the
    // previous connection.
    if (!tcp_port::IsUsable(broker.Port)) {
        FLog(QStringLiteral("MQTTMQTTError: Porta inválida: ") + QString::number(broker.Port), true);
        return;
    }
    // The description is read and the routes built before Connect, so onConnected subscribes to
    // the routes of the description this connection announces.
    FDescription = FSettings.Description();
    buildRoutes();
    TMqttConnectionSettings connection = ConnectionSettingsOf(broker);
    connection.keepAlive = BrokerKeepAlive;
    connection.clientIdPrefix = ControllerClientIdPrefix;
    // A retained empty payload clears the retained "ONLINE", so an unexpected loss leaves no stale
    // presence behind.
    connection.hasWill = true;
    connection.willTopic = topics::AgentPresence(FDescription);
    connection.willPayload = QString();
    connection.willRetain = true;
    FLog(QStringLiteral("MQTT Conectando..."), false);
    FMQTT.Connect(connection);
}

void TInstallationLink::buildRoutes() {
    FRoutes = TCloudRoutes();
    FRouting(FRoutes, FDescription);
}

// A clean disconnect makes the broker drop the last will, which would leave "ONLINE"
// retained for an installation that is gone; the will's message is published first.
void TInstallationLink::disconnectFromBroker() {
    FFirstConnection.stop();
    if (FMQTT.IsConnected()) FMQTT.Publish(topics::AgentPresence(FDescription), QString(), TmqttQoS::AtMostOnce, true);
    FMQTT.Disconnect();
}

// An event queued by a connection that has been dropped since is ignored.
void TInstallationLink::onConnected() {
    // The event may have been queued by a connection that is already gone.
    if (!FMQTT.IsConnected()) return;
    FLog(QStringLiteral("Conectado"), false);
    tmrForceAlive.start(Timing::get().forceAlive);
    // This runs at every connection, because the route topics follow the description. Topics
    // waited on through awaitAnswer are not subscribed again here.
    for (const QString& topic : FRoutes.topics()) FMQTT.Subscribe(topic);
    publishPresence();
    emit onlineChanged(true);
}

void TInstallationLink::onDisconnected() {
    FLog(QStringLiteral("Desconectado"), true);
    tmrForceAlive.stop();
    emit onlineChanged(false);
}

// ---------------------------------------------------------------- messages

void TInstallationLink::publish(const QString& topic, const QString& payload, bool retain) {
    FMQTT.Publish(topic, payload, TmqttQoS::AtMostOnce, retain);
}

void TInstallationLink::awaitAnswer(const QString& topic, TCloudRoutes::THandler handler) {
    FAnswers.insert(topic, std::move(handler));
    FMQTT.Subscribe(topic);
}

void TInstallationLink::onMessage(const QString& topic, const QString& payload) {
    try {
        // Dispatched from a copy: a handler may connect anew, which rebuilds the routes.
        const TCloudRoutes routes = FRoutes;
        // A topic matched by neither the routes nor an awaited answer is dropped without a log
        // line.
        if (!routes.dispatch(topic, payload)) hearAnswer(topic, payload);
    } catch (const std::exception& error) {
        // The topic is logged with the error and the message is lost; later messages are still
        // dispatched.
        FLog(QStringLiteral("[TFormPrincipal.MQTTPublishReceived] ") + topic + QStringLiteral(" Erro: ") +
                 ErrorMessage(error),
             true);
    }
}

void TInstallationLink::hearAnswer(const QString& topic, const QString& payload) {
    const auto awaited = FAnswers.constFind(topic);
    if (awaited == FAnswers.constEnd()) return;
    // The wait is copied out, erased and unsubscribed before the handler runs. A handler that
    // waits on the same topic again therefore registers a fresh wait, and a throwing handler still
    // leaves the topic cleared.
    const TCloudRoutes::THandler handler = awaited.value();
    FAnswers.erase(awaited);
    FMQTT.Unsubscribe(topic);
    handler(payload);
}

void TInstallationLink::publishPresence() {
    // Presence comes first, then one retained message per machine row in table order. A row named
    // "Line A" at "host1" sends "Line A, host1".
    FMQTT.Publish(topics::AgentPresence(FDescription), Online, TmqttQoS::AtMostOnce, true);
    for (int position = 0; position < FMaquinas.count(); ++position) {
        const TMachineRow& row = FMaquinas.at(position);
        FMQTT.Publish(topics::AgentMachine(FDescription, row.Serial), row.Nome + QStringLiteral(", ") + row.Endereco,
                      TmqttQoS::AtMostOnce, true);
    }
}

void TInstallationLink::tmrForceAliveTimer() {
    try {
        // The timer stops only on the disconnected signal, so a tick may still fall while no
        // connection is up.
        if (FMQTT.IsConnected()) publishAlive();
    } catch (const std::exception& error) {
        FLog(QStringLiteral("[TFormPrincipal.tmrForceAliveTimer] Erro: ") + ErrorMessage(error), true);
    }
}

// This uses the client's default quality and retain flags, unlike the presence messages.
void TInstallationLink::publishAlive() { FMQTT.Publish(topics::IsLiveResponse(FDescription), Alive); }

void TInstallationLink::publishMachineReport() {
    // One report line per row in table order; an empty table publishes an empty payload.
    QString report;
    for (int position = 0; position < FMaquinas.count(); ++position) {
        const TMachineRow& row = FMaquinas.at(position);
        report += payloads::MachineReportLine(row.Serial, row.MqttStatus, row.TelnetStatus, row.Nome);
    }
    FMQTT.Publish(topics::GetMachinesResponse(FDescription), report);
}
