#pragma once

#include "agents/agent_health.h"
#include "agents/agent_sinks.h"
#include "agents/cloud_routes.h"
#include "agents/dm_agent_mqtt.h"
#include "agents/last_values_handshake.h"
#include "agents/raw_line_forwarding.h"
#include "messaging/mqtt_client.h"
#include "rules/tag_mtconnect.h"
#include "settings/maquina.h"
#include "settings/settings.h"
#include "util/log_types.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class TAgentDataProcess;
class TAgentPortavoz;
class TMachineLink;
class TResumoMemCache;
class TSummaryDelivery;

// What a machine agent receives from the installation that runs it.
struct TAgentEnvironment {
    TProcRegLog2 log;                         // the log sink, called on the main thread
    TMaquinaStatusChangedProc statusChanged;  // the status sink, called on the main thread
    std::function<QString()> clientName;      // the answer to GETCLIENTNAME
    TBrokerSettings broker;                   // read once, when the agents start
    bool plainRequests = false;               // maker's protocol requests without cipher
};

// The agent of one configured machine: it owns the machine record, the TCP link to the
// machine (handshake, reception, keep-alive, reconnection with back-off), its own MQTT
// connection to the cloud (subscriptions, dispatch, last values, summary delivery until
// acknowledged), the summary cache, the data process chosen by protocol and the spokesman.
// Lives on the main thread; its log and status calls may come from any thread.
class TDMAgent : public QObject {
    Q_OBJECT
public:
    // Throws MeltrixError when the machine has no usable address or port.
    TDMAgent(const TMaquina& maquina, TAgentEnvironment environment);
    ~TDMAgent() override;

    // Stops every activity; the destructor then persists the summaries. Idempotent.
    void Shutdown();

    bool LogTelnet() const { return FForwarding.on(); }
    const TResumoMemCache& resumos() const { return *FResumos; }

    // The agent's counts as they are now; main thread.
    TAgentHealth health() const;

    void RegisterLog(const QString& pMsg, bool pDanger = false);
    void RegisterSocketLog(const QString& pMsg, bool pDanger = false);

private:
    // machine link
    void initializeAgent();
    void setSocketStatus(const QString& status);
    void forwardMachineInput(const QString& text);
    void machineLinkLost();
    void ChangedStatus();

    // cloud link
    void connectMqtt();
    void MQTTBeforeConnect();
    void MQTTMQTTConnect();
    void MQTTMQTTDisconnect();
    void MQTTDrained();
    void MQTTMQTTPublish(const QString& topic, const QString& payload);
    void routeCloudTopics();
    void subscribeTopics();
    void stopCloudTimers();
    void startMachine();
    TLastValuesHandshake::TSteps lastValuesSteps();
    void setMqttStatus(const QString& status);
    // RegisterLog as the log procedure the agent's parts and timers receive.
    TProcRegLog3 agentLog();
    // Runs one step of an event handler; what it raises is logged with origin, not rethrown.
    template <typename Step>
    void atBoundary(const QString& origin, Step&& step);

    TMaquina fMaquina;
    TAgentEnvironment FEnvironment;
    TAgentSinks FSinks;
    std::atomic<bool> fShutdown{false};  // also read by the data process's tick thread
    // Counted on the main thread, but the error time: any thread's log call sets it.
    quint64 FLinesReceived = 0;
    quint64 FMachineConnections = 0;
    quint64 FBrokerConnections = 0;
    qint64 FLastInputMs = 0;
    std::atomic<qint64> FLastErrorMs{0};

    TCloudRoutes FRoutes;
    TMqttClient FMQTT;
    TDMAgentMqtt agentMqtt{FMQTT};
    TRawLineForwarding FForwarding{agentMqtt, fMaquina.Serial()};
    std::unique_ptr<TResumoMemCache> FResumos;
    std::unique_ptr<TSummaryDelivery> FDelivery;
    std::unique_ptr<TLastValuesHandshake> FHandshake;
    std::unique_ptr<TMachineLink> FLink;
    std::unique_ptr<TAgentDataProcess> dataProcess;
    std::unique_ptr<TAgentPortavoz> portavoz;
};
