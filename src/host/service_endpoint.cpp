#include "host/service_endpoint.h"

#include "host/agent_process_manager.h"
#include "host/installation_controller.h"
#include "host/metrics_exposition.h"
#include "host/process_stats.h"
#include "util/version.h"

namespace {

using TType = TMetricsExposition::TType;

const QString Origin = QStringLiteral("[TServiceEndpoint]");

THttpResponse Text(int status, const QByteArray& line) {
    THttpResponse response;
    response.status = status;
    response.body = line + '\n';
    return response;
}

void InstallationMetrics(TMetricsExposition& text, const TInstallationController& installation,
                         const IAgentProcessManager& agents) {
    text.family("meltrix_build_info", TType::Gauge, "The running build; always 1.");
    text.sample(1, {{"version", QString::fromLatin1(meltrix_version::Text)}});
    text.family("meltrix_broker_connected", TType::Gauge, "Whether the installation's broker link is up.");
    text.sample(installation.Conectado() ? 1 : 0);
    text.family("meltrix_machines_configured", TType::Gauge, "Machines in the machine list.");
    text.sample(installation.mtbMaquinas().count());
    text.family("meltrix_agents_running", TType::Gauge, "Machine agents running.");
    text.sample(agents.GetAgentsAmount());
}

void ProcessMetrics(TMetricsExposition& text) {
    const TProcessStats process = TProcessStats::Read();
    text.family("meltrix_process_cpu_seconds_total", TType::Counter, "CPU time used by the process, user and system.");
    text.sample(process.cpuSeconds);
    text.family("meltrix_process_resident_memory_bytes", TType::Gauge, "Resident memory of the process.");
    text.sample(double(process.residentBytes));
    text.family("meltrix_process_open_fds", TType::Gauge, "Open file descriptors of the process.");
    text.sample(process.openFiles);
    text.family("meltrix_process_threads", TType::Gauge, "Threads of the process.");
    text.sample(process.threads);
}

void LoopLagMetrics(TMetricsExposition& text, const TEventLoopLag& lag) {
    text.family("meltrix_event_loop_lag_seconds", TType::Histogram,
                "How late the event loop ran a timer due every 100 ms.");
    const auto counts = lag.cumulativeCounts();
    text.histogram(TEventLoopLag::UpperBounds, counts, lag.count(), lag.sumSeconds());
}

// One family at a time, a sample per machine: the exposition format wants a family's
// samples together.
void MachineLinkMetrics(TMetricsExposition& text, const TMachineTable& machines) {
    const auto eachMachine = [&](auto value) {
        for (int position = 0; position < machines.count(); ++position) {
            const TMachineRow& row = machines.at(position);
            text.sample(value(row), {{"serial", row.Serial}, {"name", row.Nome}});
        }
    };
    text.family("meltrix_machine_link_up", TType::Gauge, "Whether the agent's link to its machine is up.");
    eachMachine([](const TMachineRow& row) { return row.MaquinaStatus() == u"Connected" ? 1 : 0; });
    text.family("meltrix_machine_broker_link_up", TType::Gauge, "Whether the agent's broker link is up.");
    eachMachine([](const TMachineRow& row) { return row.MqttStatus == u"Online" ? 1 : 0; });
}

}  // namespace

TServiceEndpoint::TServiceEndpoint(TInstallationController& installation, const IAgentProcessManager& agents,
                                   QObject* parent)
    : QObject(parent),
      FInstallation(installation),
      FAgents(agents),
      FHttp([this](const QString& message, bool danger) { log(message, danger); }) {
    FHttp.route("/metrics", [this](const THttpRequest& request) { return metrics(request); });
    FHttp.route("/healthz", [this](const THttpRequest&) { return health(); });
    FHttp.route("/readyz", [this](const THttpRequest&) { return readiness(); });
}

bool TServiceEndpoint::start() {
    const TMetricsSettings settings = FInstallation.Settings().Metrics();
    if (settings.Port == 0) {
        log(Origin + QStringLiteral(" Metrics endpoint off (Port=0)"), false);
        return false;
    }
    const QString address = QStringLiteral("%1:%2").arg(settings.Address).arg(settings.Port);
    const QHostAddress host(settings.Address);
    const QString failure =
        host.isNull() ? QStringLiteral("not an IP address") : FHttp.listen(host, quint16(settings.Port));
    if (!failure.isEmpty()) {
        log(Origin + QStringLiteral(" Metrics endpoint not started: cannot listen on %1: %2").arg(address, failure),
            true);
        return false;
    }
    log(Origin + QStringLiteral(" Metrics endpoint on http://%1/metrics").arg(address), false);
    return true;
}

void TServiceEndpoint::log(const QString& message, bool danger) const {
    FInstallation.RegisterLog2(QString(), message, danger);
}

THttpResponse TServiceEndpoint::metrics(const THttpRequest& request) const {
    const auto format = TMetricsExposition::FormatFor(request.accept);
    TMetricsExposition text(format);
    InstallationMetrics(text, FInstallation, FAgents);
    ProcessMetrics(text);
    LoopLagMetrics(text, FLag);
    MachineLinkMetrics(text, FInstallation.mtbMaquinas());
    THttpResponse response;
    response.contentType = TMetricsExposition::ContentType(format);
    response.body = text.finish();
    return response;
}

THttpResponse TServiceEndpoint::health() const { return Text(200, "ok: event loop turning"); }

THttpResponse TServiceEndpoint::readiness() const {
    if (!FInstallation.Conectado()) return Text(503, "not ready: installation's broker link down");
    return Text(200, "ready: settings and machine list loaded, broker link up");
}
