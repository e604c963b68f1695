#pragma once

#include "agents/cloud_routes.h"
#include "agents/dm_agent.h"
#include "host/agents_control.h"
#include "host/catalogues.h"
#include "host/installation_log.h"
#include "host/quit_watch.h"
#include "messaging/mqtt_client.h"
#include "settings/machine_table.h"
#include "settings/settings.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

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

// The installation controller: owns the machine table, the settings and the catalogue
// tables, keeps the installation's own broker connection (presence, remote commands,
// catalogue lists, new serials), starts and stops the agents through the process manager,
// copies the agents' statuses into the machine table and is the sink of every log line.
// The configuration window presents it; in service mode it runs without any screen.
//
// Lives on the main thread. RegisterLog2 may be called from any thread;
// AtualizarStatusMaquina and ServiceStop hand themselves to the main thread when called
// from another one.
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
    QString ServiceStatusLine() const;

    // ---- the log sink: time stamp, daily file, and the screen when asked for
    // Queues the line for its file (written by the log writer's own thread) and, in
    // configuration mode with "LOGTELA", for the screen. Never waits for the disk, never throws.
    void RegisterLog2(const QString& ASerial, const QString& AMsg, bool ADanger);
    // Returns once every line logged before the call is in its file.
    void WaitUntilLogWritten();

    // ---- the broker connection
    void ConectarMQTT();
    // Clears the retained presence (as the last will would) and disconnects.
    void DesconectarMQTT();
    void Reconectar();  // DesconectarMQTT, then ConectarMQTT
    bool Conectado() const { return FMQTT.IsConnected(); }
    // Asks the cloud for the serial of the machine row with this ID; only while connected.
    // Returns the request key, or an empty text when nothing was sent.
    QString SolicitarNovoSerial(int MachineID);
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
    TCatalogueTable& mtbFabricante() { return FCatalogues.table(TCatalogues::TCatalogo::Fabricante); }
    TCatalogueTable& mtbLinha() { return FCatalogues.table(TCatalogues::TCatalogo::Linha); }
    TCatalogueTable& mtbModelo() { return FCatalogues.table(TCatalogues::TCatalogo::Modelo); }
    const QHash<QString, int>& NewSerialWaitList() const { return FNewSerialWaitList; }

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
    bool OnOwnThread() const;
    void LoadSettingsAndMachines();
    void AttachBrokerHandlers();
    // A handler for a signal connection whose failures are logged, named [TFormPrincipal.handler].
    template <typename Handler>
    auto guarded(const char* handler, Handler step);

    void MQTTConnecting();
    void MQTTConnected();
    void MQTTDisconnected();
    void MQTTError(const QString& text);
    void MQTTPublishReceived(const QString& topic, const QString& payload);
    void IniciarServicosFromConnection();
    void PublishPresence();
    void PublishAlive();
    void tmrForceAliveTimer();

    void OnSetDescription(const QString& payload);
    void OnSerialGerado(const QString& topic, const QString& payload);
    void AssignSerial(int machineID, const QString& serial);
    void PublishMachineReport();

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
    TCatalogues FCatalogues{FMaquinas, [this](const QString& message, bool danger) { Log(message, danger); }, FQuit};
    TCloudRoutes FCatalogueRoutes;
    TAgentsControl FAgentsControl{FAgents, FMaquinas,
                                  [this](const QString& message, bool danger) { Log(message, danger); }, FQuit};
    QHash<QString, int> FNewSerialWaitList;

    TMqttClient FMQTT;
    QString FDescription;  // the description the current connection was made with
    QTimer FFirstConnection;
    QTimer tmrForceAlive;
};
