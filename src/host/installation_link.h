#pragma once

#include "agents/cloud_routes.h"
#include "messaging/mqtt_client.h"
#include "util/log_types.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class TMachineTable;
class TSettings;

// The installation's own broker connection. It connects to the settings' broker under the
// installation's description, with a last will that empties the installation's presence. At
// every established connection it subscribes to the topics of its routes, announces the
// installation ("ONLINE") and every machine of the table (retained), and from then on says
// "Alive!" every Timing::forceAlive until the connection is lost.
//
// The routes are what the connection listens to: each connectToBroker builds them anew for the
// description it uses, through the routing the installation gives, so that the subscriptions
// and the handlers never drift apart. A one-off answer (awaitAnswer) is subscribed to on demand
// and heard once. A handler's failure is logged with the topic; the message is dropped.
//
// Main thread only.
class TInstallationLink : public QObject {
    Q_OBJECT

public:
    using TRouting = std::function<void(TCloudRoutes& routes, const QString& description)>;

    // settings and machines must outlive the link; routing fills the routes of each connection.
    TInstallationLink(TSettings& settings, const TMachineTable& machines, TRouting routing, TProcRegLog3 log,
                      QObject* parent = nullptr);
    ~TInstallationLink() override;

    // The two questions the link answers itself: liveness ("Alive!") and the machine report.
    void routeQuestions(TCloudRoutes& routes, const QString& description);

    // Connects once the event loop has run for Timing::firstBrokerConnection.
    void connectSoon();
    // Logs an unusable port and connects to nothing then.
    void connectToBroker();
    // Clears the retained presence (as the last will would) and disconnects.
    void disconnectFromBroker();
    bool isConnected() const { return FMQTT.IsConnected(); }

    // At most once; nothing is sent while the connection is down.
    void publish(const QString& topic, const QString& payload, bool retain = false);
    // Subscribes to topic now; its first message leaves the topic and runs handler. A later
    // connection does not subscribe to it again.
    void awaitAnswer(const QString& topic, TCloudRoutes::THandler handler);

signals:
    // true once the new connection is subscribed to its routes and announced.
    void onlineChanged(bool online);

private:
    template <typename Handler>
    auto guarded(const char* handler, Handler step);
    void attachClient();
    void buildRoutes();

    void onConnected();
    void onDisconnected();
    void onMessage(const QString& topic, const QString& payload);
    void hearAnswer(const QString& topic, const QString& payload);

    void publishPresence();
    void tmrForceAliveTimer();
    void publishAlive();
    void publishMachineReport();

    TSettings& FSettings;
    const TMachineTable& FMaquinas;
    const TRouting FRouting;
    const TProcRegLog3 FLog;
    TMqttClient FMQTT;
    QString FDescription;  // the description the current connection was made with
    TCloudRoutes FRoutes;
    QHash<QString, TCloudRoutes::THandler> FAnswers;
    QTimer FFirstConnection;
    QTimer tmrForceAlive;
};
