#include "host/installation_controller.h"

#include "host/agent_process_manager.h"
#include "messaging/client_name.h"
#include "messaging/payloads.h"
#include "settings/machines.h"
#include "settings/maquina.h"
#include "util/app_paths.h"
#include "util/boundary.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/tcp_port.h"
#include "util/text.h"
#include "util/timing.h"
#include "util/topics.h"
#include "util/version.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace {

const QString Alive = QStringLiteral("Alive!");
const QString Online = QStringLiteral("ONLINE");
// The broker tells connections apart by identifier; the agents use the plain prefix.
const QString ControllerClientIdPrefix = QStringLiteral("meltrix_cfg");
constexpr std::chrono::seconds BrokerKeepAlive{60};

QString VersionText() {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(meltrix_version::Major)
        .arg(meltrix_version::Minor)
        .arg(meltrix_version::Release)
        .arg(meltrix_version::Build);
}

void CheckDescription(const QString& description) {
    const TSettings::TDescriptionFault fault = TSettings::CheckDescription(description);
    if (fault == TSettings::TDescriptionFault::Empty)
        throw MeltrixError(QStringLiteral("[TFormPrincipal.SETDESCRIPTION] Descrição vazia recusada"));
    if (fault == TSettings::TDescriptionFault::NotATopicLevel)
        throw MeltrixError(
            QStringLiteral("[TFormPrincipal.SETDESCRIPTION] Descrição recusada (\"+\", \"#\" não são permitidos "
                           "em tópicos): %1")
                .arg(description));
}

// Puts the table's cursor back on the row with the remembered ID (the first row when that
// row is gone), also when the work in between failed.
class TCurrentRowKeeper {
public:
    explicit TCurrentRowKeeper(TMachineTable& table)
        : FTable(table), FRememberedID(table.currentRow() >= 0 ? table.at(table.currentRow()).ID : -1) {}
    ~TCurrentRowKeeper() {
        const int position = FRememberedID >= 0 ? FTable.indexOfID(FRememberedID) : -1;
        FTable.setCurrentRow(position >= 0 ? position : 0);
    }
    TCurrentRowKeeper(const TCurrentRowKeeper&) = delete;
    TCurrentRowKeeper& operator=(const TCurrentRowKeeper&) = delete;

private:
    TMachineTable& FTable;
    int FRememberedID;
};

}  // namespace

template <typename Handler>
auto TInstallationController::guarded(const char* handler, Handler step) {
    return boundary::Guarded(
        QStringLiteral("[TFormPrincipal.%1]").arg(QLatin1String(handler)),
        [this](const QString& message, bool danger) { Log(message, danger); }, std::move(step));
}

TInstallationController::TInstallationController(IAgentProcessManager& agents, TControllerOptions options,
                                                 QObject* parent)
    : QObject(parent), FAgents(agents), FOptions(options), FMeltrixVersion(VersionText()) {
    FCatalogues.addRoutes(FCatalogueRoutes);
    connect(&FAgentsControl, &TAgentsControl::startedChanged, this, &TInstallationController::agentsStartedChanged);
    connect(&FAgentsControl, &TAgentsControl::startRefused, this, &TInstallationController::logBroughtToFront);
    connect(&FLog, &TInstallationLog::linesShown, this, &TInstallationController::logLinesShown);
    LoadSettingsAndMachines();
    AttachBrokerHandlers();
    FLog.keepFilesFor([this] { return FSettings->LogRetentionDays(); });

    FFirstConnection.setSingleShot(true);
    connect(&FFirstConnection, &QTimer::timeout, this, guarded("ConectarMQTT", [this] { ConectarMQTT(); }));
    FFirstConnection.start(Timing::get().firstBrokerConnection);
}

TInstallationController::~TInstallationController() {
    FFirstConnection.stop();
    tmrForceAlive.stop();
    FMQTT.disconnect(this);
    DesconectarMQTT();
}

// Without its settings or its machine list the installation cannot run; the reason is
// logged before construction fails, so that a service start leaves a trace.
void TInstallationController::LoadSettingsAndMachines() {
    try {
        FSettings = std::make_unique<TSettings>();
        FServerConfig = FSettings->Load();
        fMachines = TMachines::initialise(FMaquinas);
        for (const QString& problem : fMachines->loadFromDisk())
            Log(QStringLiteral("[TFormPrincipal] Lista de máquinas: ") + problem, true);
    } catch (const std::exception& error) {
        Log(QStringLiteral("[TFormPrincipal] ") + ErrorMessage(error), true);
        throw;
    }
}

void TInstallationController::AttachBrokerHandlers() {
    connect(&FMQTT, &TMqttClient::connecting, this, guarded("MQTTConnecting", [this] { MQTTConnecting(); }));
    connect(&FMQTT, &TMqttClient::connected, this, guarded("MQTTConnected", [this] { MQTTConnected(); }));
    connect(&FMQTT, &TMqttClient::disconnected, this, guarded("MQTTDisconnected", [this] { MQTTDisconnected(); }));
    connect(&FMQTT, &TMqttClient::error, this, guarded("MQTTError", [this](const QString& text) { MQTTError(text); }));
    connect(&FMQTT, &TMqttClient::messageReceived, this,
            guarded("MQTTPublishReceived",
                    [this](const QString& topic, const QString& payload) { MQTTPublishReceived(topic, payload); }));
    connect(&tmrForceAlive, &QTimer::timeout, this, guarded("tmrForceAliveTimer", [this] { tmrForceAliveTimer(); }));
}

// ---------------------------------------------------------------- service host

void TInstallationController::ServiceStart() { IniciarServicoWindows(); }

void TInstallationController::ServiceStop() {
    if (!OnOwnThread()) {
        QMetaObject::invokeMethod(this, &TInstallationController::ServiceStop, Qt::BlockingQueuedConnection);
        return;
    }
    PararServicoWindows();
    DesconectarMQTT();
}

void TInstallationController::IniciarServicoWindows() {
    Log(QStringLiteral("Servidor Iniciando com windows..."));
    Log(QStringLiteral("Servidor Iniciado com windows!"));
}

void TInstallationController::PararServicoWindows() { PararServicos(); }

// ---------------------------------------------------------------- agents

void TInstallationController::IniciarServicos() { FAgentsControl.start(); }

void TInstallationController::PararServicos() { FAgentsControl.stop(); }

// The sinks hold a guarded pointer: a line or status an agent queued before the controller
// went away is dropped, not written through a freed object.
TAgentEnvironment TInstallationController::AgentEnvironment() const {
    const QPointer<TInstallationController> self(const_cast<TInstallationController*>(this));
    TAgentEnvironment environment;
    environment.log = [self](const QString& serial, const QString& message, bool danger) {
        if (self) self->RegisterLog2(serial, message, danger);
    };
    environment.statusChanged = [self](const TMaquina& machine) {
        if (self) self->AtualizarStatusMaquina(machine);
    };
    environment.clientName = client_name::Current;
    environment.broker = FSettings->Broker();
    environment.plainRequests = FOptions.PlainRequests;
    return environment;
}

QString TInstallationController::ServiceStatusLine() const { return FAgentsControl.statusLine(); }

// The table belongs to the main thread; an update from elsewhere is queued with its own
// copy of the record.
void TInstallationController::AtualizarStatusMaquina(const TMaquina& machine) {
    if (!OnOwnThread()) {
        QMetaObject::invokeMethod(
            this, [this, machine] { AtualizarStatusMaquina(machine); }, Qt::QueuedConnection);
        return;
    }
    const QString serial = QString(machine.Serial()).remove(QStringLiteral("\r\n"));
    std::lock_guard lock(FCriticalTab);
    const int position = FMaquinas.indexOfSerial(serial);
    if (position >= 0) FMaquinas.setStatus(position, machine.MqttStatus(), machine.TelnetStatus(), machine.Info());
}

// ---------------------------------------------------------------- log sink

void TInstallationController::RegisterLog2(const QString& ASerial, const QString& AMsg, bool ADanger) {
    FLog.write(ASerial, AMsg, ADanger);
}

void TInstallationController::WaitUntilLogWritten() { FLog.waitUntilWritten(); }

void TInstallationController::Log(const QString& message, bool danger) { RegisterLog2(QString(), message, danger); }

bool TInstallationController::OnOwnThread() const { return QThread::currentThread() == thread(); }

// ---------------------------------------------------------------- broker connection

void TInstallationController::ConectarMQTT() {
    FFirstConnection.stop();
    client_name::Set(payloads::ClientName(app_paths::ComputerName()));
    const TBrokerSettings broker = FSettings->Broker();
    if (!tcp_port::IsUsable(broker.Port)) {
        Log(QStringLiteral("MQTTMQTTError: Porta inválida: ") + QString::number(broker.Port), true);
        return;
    }
    FDescription = FSettings->Description();
    TMqttConnectionSettings connection = ConnectionSettingsOf(broker);
    connection.keepAlive = BrokerKeepAlive;
    connection.clientIdPrefix = ControllerClientIdPrefix;
    connection.hasWill = true;
    connection.willTopic = topics::AgentPresence(FDescription);
    connection.willPayload = QString();
    connection.willRetain = true;
    Log(QStringLiteral("MQTT Conectando..."));
    FMQTT.Connect(connection);
}

// A clean disconnect makes the broker drop the last will, which would leave "ONLINE"
// retained for an installation that is gone; the will's message is published first.
void TInstallationController::DesconectarMQTT() {
    FFirstConnection.stop();
    if (FMQTT.IsConnected()) FMQTT.Publish(topics::AgentPresence(FDescription), QString(), TmqttQoS::AtMostOnce, true);
    FMQTT.Disconnect();
}

void TInstallationController::Reconectar() {
    DesconectarMQTT();
    ConectarMQTT();
}

void TInstallationController::MQTTConnecting() { Log(QStringLiteral("Conectando...")); }

void TInstallationController::MQTTError(const QString& text) { Log(QStringLiteral("MQTTMQTTError: ") + text, true); }

// An event queued by a connection that has been dropped since is ignored.
void TInstallationController::MQTTConnected() {
    if (!FMQTT.IsConnected()) return;
    Log(QStringLiteral("Conectado"));
    tmrForceAlive.start(Timing::get().forceAlive);
    for (const QString& topic :
         {topics::Fabricantes(), topics::Linhas(), topics::Modelos(), topics::IsLive(FDescription),
          topics::GetMachines(FDescription), topics::SetDescription(FDescription)})
        FMQTT.Subscribe(topic);
    emit cloudOnlineChanged(true);
    PublishPresence();
    if (!FOptions.ConfigurationMode) IniciarServicosFromConnection();
}

void TInstallationController::IniciarServicosFromConnection() {
    try {
        IniciarServicos();
    } catch (const std::exception& error) {
        Log(ErrorMessage(error), true);
    }
}

void TInstallationController::MQTTDisconnected() {
    Log(QStringLiteral("Desconectado"), true);
    tmrForceAlive.stop();
    emit cloudOnlineChanged(false);
}

void TInstallationController::PublishPresence() {
    FMQTT.Publish(topics::AgentPresence(FDescription), Online, TmqttQoS::AtMostOnce, true);
    for (int position = 0; position < FMaquinas.count(); ++position) {
        const TMachineRow& row = FMaquinas.at(position);
        FMQTT.Publish(topics::AgentMachine(FDescription, row.Serial), row.Nome + QStringLiteral(", ") + row.Endereco,
                      TmqttQoS::AtMostOnce, true);
    }
}

void TInstallationController::PublishAlive() { FMQTT.Publish(topics::IsLiveResponse(FDescription), Alive); }

void TInstallationController::tmrForceAliveTimer() {
    try {
        if (FMQTT.IsConnected()) PublishAlive();
    } catch (const std::exception& error) {
        Log(QStringLiteral("[TFormPrincipal.tmrForceAliveTimer] Erro: ") + ErrorMessage(error), true);
    }
}

QString TInstallationController::SolicitarNovoSerial(int MachineID) {
    if (!FMQTT.IsConnected()) return {};
    const QString key = payloads::SerialRequestId();
    FNewSerialWaitList.insert(key, MachineID);
    FMQTT.Subscribe(topics::SerialGerado(key));
    FMQTT.Publish(topics::GetSerial(), key);
    return key;
}

void TInstallationController::PublicarInfoMaquina() {
    const int position = FMaquinas.currentRow();
    if (position < 0) return;
    for (const TPublication& publication : payloads::MachineAnnouncement(FMaquinas.at(position).toMaquina()))
        FMQTT.Publish(publication.topic, publication.payload, TmqttQoS::AtMostOnce, publication.retain);
}

// ---------------------------------------------------------------- remote commands

void TInstallationController::MQTTPublishReceived(const QString& topic, const QString& payload) {
    try {
        if (topic == topics::SetDescription(FDescription)) {
            OnSetDescription(payload);
            return;
        }
        if (topic == topics::IsLive(FDescription)) {
            PublishAlive();
            return;
        }
        if (topic == topics::GetMachines(FDescription)) {
            PublishMachineReport();
            return;
        }
        if (topic.startsWith(topics::SerialGeradoPrefix())) OnSerialGerado(topic, payload);
        FCatalogueRoutes.dispatch(topic, payload);
    } catch (const std::exception& error) {
        Log(QStringLiteral("[TFormPrincipal.MQTTPublishReceived] ") + topic + QStringLiteral(" Erro: ") +
                ErrorMessage(error),
            true);
    }
}

// The payload is trimmed: the settings file cannot hold a line break, and blanks around
// a name would become part of every topic.
void TInstallationController::OnSetDescription(const QString& payload) {
    const QString description = text::Trim(payload);
    CheckDescription(description);
    PararServicos();
    // Whatever happens to the settings, the agents run again afterwards.
    try {
        TServerConfig screen = FSettings->Load();
        screen.Description = description;
        FServerConfig = FSettings->Save(screen);
        emit descriptionChanged(description);
        Reconectar();
    } catch (const std::exception& error) {
        Log(QStringLiteral("[TFormPrincipal.SETDESCRIPTION] Erro: ") + ErrorMessage(error), true);
    }
    IniciarServicos();
}

void TInstallationController::PublishMachineReport() {
    QString report;
    for (int position = 0; position < FMaquinas.count(); ++position) {
        const TMachineRow& row = FMaquinas.at(position);
        report += payloads::MachineReportLine(row.Serial, row.MqttStatus, row.TelnetStatus, row.Nome);
    }
    FMQTT.Publish(topics::GetMachinesResponse(FDescription), report);
}

void TInstallationController::OnSerialGerado(const QString& topic, const QString& payload) {
    FMQTT.Unsubscribe(topic);
    const QString key = topic.section(u'/', -1);
    const auto waiting = FNewSerialWaitList.constFind(key);
    if (waiting == FNewSerialWaitList.constEnd()) return;
    const int machineID = waiting.value();
    FNewSerialWaitList.erase(waiting);
    AssignSerial(machineID, payload);
}

void TInstallationController::AssignSerial(int machineID, const QString& serial) {
    const TCurrentRowKeeper keeper(FMaquinas);
    const int position = FMaquinas.indexOfID(machineID);
    if (position < 0) return;
    // A blank serial would keep every agent of the installation from starting.
    if (text::Trim(serial).isEmpty())
        throw MeltrixError(QStringLiteral("[TFormPrincipal.SERIALGERADO] Serial vazio recebido para a máquina ") +
                           FMaquinas.at(position).Nome);
    TMachineRow row = FMaquinas.at(position);
    row.Serial = serial;
    FMaquinas.update(position, row);
    fMachines->saveToDisk();
}

// ---------------------------------------------------------------- settings and closing

TServerConfig TInstallationController::SalvarConfig(const TServerConfig& screen) {
    FServerConfig = FSettings->Save(screen);
    return FServerConfig;
}

void TInstallationController::Fechar() {
    FAgentsControl.close();
    DesconectarMQTT();
}
