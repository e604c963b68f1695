/*
 * Runs one installation: the constructor loads the settings and machine list, builds the cloud
 * link and serial requests on them, wires signals and then asks the link to connect. Broker
 * messages go to the catalogues, the link's questions and the set-description handler, and each
 * time the link comes online outside configuration mode the agents start. Agents report log lines
 * and machine status through sinks that reach the controller's thread, where status updates change
 * the machine table under FCriticalTab. Stopping and closing end the agents before the broker
 * connection.
 */
#include "host/installation_controller.h"

#include "host/agent_process_manager.h"
#include "host/installation_origin.h"
#include "messaging/client_name.h"
#include "messaging/payloads.h"
#include "publishing/topics.h"
#include "settings/machines.h"
#include "settings/maquina.h"
#include "util/boundary.h"
#include "util/error.h"
#include "util/text.h"
#include "util/timing.h"
#include "util/version.h"

#include <QPointer>
#include <QThread>

namespace {

QString VersionText() {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(meltrix_version::Major)
        .arg(meltrix_version::Minor)
        .arg(meltrix_version::Release)
        .arg(meltrix_version::Build);
}

// Throws for an empty description or one TSettings rejects as a topic level; the message names the
// characters a topic level cannot hold.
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

bool OnThreadOf(const QObject& object) { return QThread::currentThread() == object.thread(); }

}  // namespace

TInstallationController::TInstallationController(IAgentProcessManager& agents, TControllerOptions options,
                                                 QObject* parent)
    : QObject(parent), FAgents(agents), FOptions(options), FMeltrixVersion(VersionText()) {
    // Settings and machines come first: the link, the serial requests and the log retention below
    // all read FSettings, FMaquinas or fMachines.
    LoadSettingsAndMachines();
    // The link calls back into RouteBrokerMessages to learn what to listen to for a description.
    FLink = std::make_unique<TInstallationLink>(
        *FSettings, FMaquinas,
        [this](TCloudRoutes& routes, const QString& description) { RouteBrokerMessages(routes, description); },
        LogProcedure());
    FSerials = std::make_unique<TSerialRequests>(*FLink, FMaquinas, *fMachines);
    AttachParts();
    FLog.keepFilesFor([this] { return FSettings->LogRetentionDays(); });
    // The connection is asked for only after AttachParts, so its onlineChanged already has a
    // receiver.
    FLink->connectSoon();
}

TInstallationController::~TInstallationController() = default;

// Without its settings or its machine list the installation cannot run; the reason is
// logged before construction fails, so that a service start leaves a trace.
void TInstallationController::LoadSettingsAndMachines() {
    try {
        FSettings = std::make_unique<TSettings>();
        FServerConfig = FSettings->Load();
        fMachines = TMachines::initialise(FMaquinas);
        // Each problem found in the saved list is logged as a danger line; the rest of the list
        // still loads.
        for (const QString& problem : fMachines->loadFromDisk())
            Log(QStringLiteral("[TFormPrincipal] Lista de máquinas: ") + problem, true);
    } catch (const std::exception& error) {
        Log(QStringLiteral("[TFormPrincipal] ") + ErrorMessage(error), true);
        throw;
    }
}

void TInstallationController::AttachParts() {
    connect(&FLog, &TInstallationLog::linesShown, this, &TInstallationController::logLinesShown);
    connect(&FAgentsControl, &TAgentsControl::startedChanged, this, &TInstallationController::agentsStartedChanged);
    connect(&FAgentsControl, &TAgentsControl::startRefused, this, &TInstallationController::logBroughtToFront);
    connect(FLink.get(), &TInstallationLink::onlineChanged, this,
            boundary::Guarded(InstallationOrigin("MQTTConnected"), LogProcedure(),
                              [this](bool online) { LinkOnlineChanged(online); }));
}

// What the installation's connection listens to, and what it does with each message.
void TInstallationController::RouteBrokerMessages(TCloudRoutes& routes, const QString& description) {
    FCatalogues.addRoutes(routes);
    FLink->routeQuestions(routes, description);
    // The SetDescription topic is built from the description the routes are made for.
    routes.add(topics::SetDescription(description), [this](const QString& payload) { OnSetDescription(payload); });
}

// In service mode every established connection starts the agents (again).
void TInstallationController::LinkOnlineChanged(bool online) {
    emit cloudOnlineChanged(online);
    // Going offline only emits the signal; in configuration mode the agents are never started
    // here.
    if (!online || FOptions.ConfigurationMode) return;
    try {
        IniciarServicos();
    } catch (const std::exception& error) {
        // A failing start is logged as a danger line rather than passed on.
        Log(ErrorMessage(error), true);
    }
}

// ---------------------------------------------------------------- service host

void TInstallationController::ServiceStart() { IniciarServicoWindows(); }

void TInstallationController::ServiceStop() {
    // From another thread the call blocks until the controller's thread has run the stop; a
    // blocking queued call from the same thread would deadlock, hence the check.
    if (!OnThreadOf(*this)) {
        QMetaObject::invokeMethod(this, &TInstallationController::ServiceStop, Qt::BlockingQueuedConnection);
        return;
    }
    // Agents stop before the broker connection is dropped.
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
    // const_cast because QPointer holds a non-const object and the sinks call non-const methods.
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

// The table belongs to the main thread; an update from elsewhere is queued with its own
// copy of the record.
void TInstallationController::AtualizarStatusMaquina(const TMaquina& machine) {
    if (!OnThreadOf(*this)) {
        QMetaObject::invokeMethod(
            this, [this, machine] { AtualizarStatusMaquina(machine); }, Qt::QueuedConnection);
        return;
    }
    // Each "\r\n" pair is removed from the serial before lookup, so "A1\r\n" matches row "A1"; a
    // lone '\n' stays.
    const QString serial = QString(machine.Serial()).remove(QStringLiteral("\r\n"));
    // The lock is held across lookup and update, so other holders of FCriticalTab cannot move rows
    // between the two.
    std::lock_guard lock(FCriticalTab);
    const int position = FMaquinas.indexOfSerial(serial);
    // A serial not in the table (-1) is ignored.
    if (position >= 0) FMaquinas.setStatus(position, machine.MqttStatus(), machine.TelnetStatus(), machine.Info());
}

// ---------------------------------------------------------------- log sink

void TInstallationController::RegisterLog2(const QString& ASerial, const QString& AMsg, bool ADanger) {
    FLog.write(ASerial, AMsg, ADanger);
}

void TInstallationController::Log(const QString& message, bool danger) { RegisterLog2(QString(), message, danger); }

// The procedure captures this, so it must not be called after the controller is gone.
TProcRegLog3 TInstallationController::LogProcedure() {
    return [this](const QString& message, bool danger) { Log(message, danger); };
}

// ---------------------------------------------------------------- broker connection

void TInstallationController::Reconectar() {
    DesconectarMQTT();
    ConectarMQTT();
}

void TInstallationController::PublicarInfoMaquina() {
    // Without a current row nothing is published; otherwise each publication MachineAnnouncement
    // builds goes out with its own topic, payload and retain flag.
    const int position = FMaquinas.currentRow();
    if (position < 0) return;
    for (const TPublication& publication : payloads::MachineAnnouncement(FMaquinas.at(position).toMaquina()))
        FLink->publish(publication.topic, publication.payload, publication.retain);
}

// The payload is trimmed: the settings file cannot hold a line break, and blanks around
// a name would become part of every topic.
void TInstallationController::OnSetDescription(const QString& payload) {
    const QString description = text::Trim(payload);
    // Checking before PararServicos means a rejected description leaves the agents running and the
    // error goes to the caller.
    CheckDescription(description);
    PararServicos();
    // Whatever happens to the settings, the agents run again afterwards.
    try {
        TServerConfig screen = FSettings->Load();
        screen.Description = description;
        // FServerConfig takes what Save returns, not the edited copy.
        FServerConfig = FSettings->Save(screen);
        emit descriptionChanged(description);
        // Reconnection runs only after a successful save and signal.
        Reconectar();
    } catch (const std::exception& error) {
        Log(QStringLiteral("[TFormPrincipal.SETDESCRIPTION] Erro: ") + ErrorMessage(error), true);
    }
    IniciarServicos();
}

// ---------------------------------------------------------------- settings and closing

TServerConfig TInstallationController::SalvarConfig(const TServerConfig& screen) {
    // What Save returns becomes the current configuration and goes back to the caller.
    FServerConfig = FSettings->Save(screen);
    return FServerConfig;
}

void TInstallationController::Fechar() {
    // Agents are closed before the broker connection goes, as in ServiceStop.
    FAgentsControl.close();
    DesconectarMQTT();
}
