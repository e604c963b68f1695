#pragma once

#include "agents/dm_agent.h"
#include "host/agents_control.h"
#include "host/catalogues.h"
#include "host/installation_link.h"
#include "host/installation_log.h"
#include "host/quit_watch.h"
#include "host/serial_requests.h"
#include "settings/machine_table.h"
#include "settings/settings.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>

class IAgentProcessManager;
class IMachines;
class TMaquina;

// How the program was started (command-line switches "CFG" and "LOGTELA").
struct TControllerOptions {
    bool ConfigurationMode = false;  // "CFG": the agents start only when asked to
    bool LogTela = false;            // "LOGTELA": with "CFG", log lines are shown on screen
    bool PlainRequests = false;      // "SC": the agents poll the maker's protocol in plain text
};

// The installation controller: owns the settings and the machine table, copies the agents'
// statuses into the table, and composes the installation's parts: the log sink every log line
// goes to, the catalogue tables, the installation's own broker connection (presence, remote
// commands, catalogue lists), the serial requests, and the start and stop of the agents. The
// configuration window presents it; in service mode it runs without any screen, and every
// established connection starts the agents.
//
// Lives on the main thread. RegisterLog2 may be called from any thread;
// AtualizarStatusMaquina and ServiceStop hand themselves to the main thread when called
// from another one. Lock order: FCriticalTab before the log writer's FCriticalLog.
class TInstallationController : public QObject {
    Q_OBJECT

public:
    // Loads the settings and the machine list (throws MeltrixError when either file cannot
    // be read or written) and connects to the broker one short moment later, once the event
    // loop runs. agents must outlive the controller.
    TInstallationController(IAgentProcessManager& agents, TControllerOptions options, QObject* parent = nullptr);
    ~TInstallationController() override;

    // ---- the service host's entry points
    void ServiceStart();  // IniciarServicoWindows
    void ServiceStop();   // PararServicoWindows, then the broker connection is dropped
    void IniciarServicoWindows();
    void PararServicoWindows();

    // ---- the agents
    // Validates the machine table (throws MeltrixError with the validation message, nothing
    // started) and replaces every agent by one per row; a failure of the process manager
    // is logged and the controller still counts as started.
    void IniciarServicos();
    void PararServicos();
    void AtualizarStatusMaquina(const TMaquina& machine);
    bool Iniciado() const { return FAgentsControl.started(); }
    // What each agent receives: the log and status sinks (guarded, callable from any thread,
    // silent once the controller is gone), the client name, the broker settings read now and
    // the switches.
    TAgentEnvironment AgentEnvironment() const;
    // "<n> machines, <c> machine links connected, <b> batches waiting for acknowledgement".
    QString ServiceStatusLine() const { return FAgentsControl.statusLine(); }

    // ---- the log sink: time stamp, daily file, and the screen when asked for
    // Queues the line for its file (written by the log writer's own thread) and, in
    // configuration mode with "LOGTELA", for the screen. Never waits for the disk, never throws.
    void RegisterLog2(const QString& ASerial, const QString& AMsg, bool ADanger);
    // Returns once every line logged before the call is in its file.
    void WaitUntilLogWritten() { FLog.waitUntilWritten(); }

    // ---- the broker connection
    void ConectarMQTT() { FLink->connectToBroker(); }
    // Clears the retained presence (as the last will would) and disconnects.
    void DesconectarMQTT() { FLink->disconnectFromBroker(); }
    void Reconectar();  // DesconectarMQTT, then ConectarMQTT
    bool Conectado() const { return FLink->isConnected(); }
    // Asks the cloud for the serial of the machine row with this ID; only while connected.
    // Returns the request key, or an empty text when nothing was sent.
    QString SolicitarNovoSerial(int MachineID) { return FSerials->request(MachineID); }
    void PublicarInfoMaquina();  // the announcement of the table's current row

    // ---- settings
    const TServerConfig& ServerConfig() const { return FServerConfig; }
    // Settings save ("Salvar configuração" then calls Reconectar); returns the screen as it
    // is afterwards.
    TServerConfig SalvarConfig(const TServerConfig& screen);
    TSettings& Settings() { return *FSettings; }

    // ---- closing of the configuration window
    bool CanClose() const { return !Iniciado(); }
    void Fechar();  // stops the agents and the cache log, then disconnects

    // ---- data for the window and the machine editor
    const QString& MeltrixVersion() const { return FMeltrixVersion; }
    TMachineTable& mtbMaquinas() { return FMaquinas; }
    const TMachineTable& mtbMaquinas() const { return FMaquinas; }
    TCatalogueTable& mtbFabricante() { return FCatalogues.table(TCatalogues::TCatalogo::Fabricante); }
    TCatalogueTable& mtbLinha() { return FCatalogues.table(TCatalogues::TCatalogo::Linha); }
    TCatalogueTable& mtbModelo() { return FCatalogues.table(TCatalogues::TCatalogo::Modelo); }
    const QHash<QString, int>& NewSerialWaitList() const { return FSerials->waitList(); }

signals:
    // Only in configuration mode with "LOGTELA"; always emitted on the main thread, with every
    // line logged since the last batch, in order.
    void logLinesShown(const TLogScreenBatch& lines);
    void cloudOnlineChanged(bool online);
    void agentsStartedChanged(bool started);
    void logBroughtToFront();                             // a start was refused: the user should see why
    void descriptionChanged(const QString& description);  // by the remote command

private:
    void Log(const QString& message, bool danger = false);
    TProcRegLog3 LogProcedure();
    void LoadSettingsAndMachines();
    void AttachParts();
    void RouteBrokerMessages(TCloudRoutes& routes, const QString& description);
    void LinkOnlineChanged(bool online);
    void OnSetDescription(const QString& payload);

    IAgentProcessManager& FAgents;
    const TControllerOptions FOptions;
    const QString FMeltrixVersion;

    TQuitWatch FQuit;
    TInstallationLog FLog{FOptions.ConfigurationMode && FOptions.LogTela, FQuit};  // its writer holds FCriticalLog
    std::mutex FCriticalTab;

    std::unique_ptr<TSettings> FSettings;
    TServerConfig FServerConfig;
    TMachineTable FMaquinas;
    std::shared_ptr<IMachines> fMachines;
    TCatalogues FCatalogues{FMaquinas, LogProcedure(), FQuit};
    TAgentsControl FAgentsControl{FAgents, FMaquinas, LogProcedure(), FQuit};
    // Made once the settings and the machine list are loaded.
    std::unique_ptr<TInstallationLink> FLink;
    std::unique_ptr<TSerialRequests> FSerials;
};
