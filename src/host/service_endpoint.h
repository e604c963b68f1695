#pragma once

#include "host/event_loop_lag.h"
#include "host/http_endpoint.h"

#include <QObject>

class IAgentProcessManager;
class TInstallationController;

// The service's health and metrics over HTTP, as section "Metrics" of the settings asks:
// "/metrics" (Prometheus text, or OpenMetrics when asked for), "/healthz" (200 while the
// event loop turns: it answers from the loop) and "/readyz" (200 once the installation is
// loaded and its broker link is up). A scrape reads what the main thread owns, on the main
// thread. A port already in use is logged and the service runs on without the endpoint.
class TServiceEndpoint : public QObject {
    Q_OBJECT

public:
    TServiceEndpoint(TInstallationController& installation, const IAgentProcessManager& agents,
                     QObject* parent = nullptr);

    // Listens where the settings say; false when the settings turn the endpoint off or it
    // cannot listen (both logged).
    bool start();
    quint16 port() const { return FHttp.port(); }

private:
    void log(const QString& message, bool danger) const;
    THttpResponse metrics(const THttpRequest& request) const;
    THttpResponse health() const;
    THttpResponse readiness() const;

    TInstallationController& FInstallation;
    const IAgentProcessManager& FAgents;
    THttpEndpoint FHttp;
    TEventLoopLag FLag;
};
