/*
 * Serves three HTTP routes: /metrics builds a fresh scrape from the installation, the process's
 * /proc figures, the event loop lag histogram, the machine table and the agents' health; /healthz
 * answers 200 whenever its handler runs; /readyz follows the installation's broker link. start
 * reads the metrics settings and listens, or logs why not. Every log line goes to the
 * installation's own log with an empty serial. A scrape writes the helpers' families one after
 * another, each family whole.
 */
#include "host/service_endpoint.h"

#include "host/agent_process_manager.h"
#include "host/installation_controller.h"
#include "host/metrics_exposition.h"
#include "host/process_stats.h"
#include "util/version.h"

#include <QDateTime>
#include <QHash>

namespace {

using TType = TMetricsExposition::TType;

const QString Origin = QStringLiteral("[TServiceEndpoint]");

void InstallationMetrics(TMetricsExposition& text, const TInstallationController& installation,
                         const IAgentProcessManager& agents) {
    // build_info carries the version as a label and the constant value 1, the usual way to expose
    // text as a metric.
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
    // histogram pairs these counts with TEventLoopLag::UpperBounds index by index; lag.count()
    // fills the +Inf bucket.
    const auto counts = lag.cumulativeCounts();
    text.histogram(TEventLoopLag::UpperBounds, counts, lag.count(), lag.sumSeconds());
}

// One family at a time, a sample per machine: the exposition format wants a family's
// samples together.
void MachineLinkMetrics(TMetricsExposition& text, const TMachineTable& machines) {
    // One sample per table row, in table order, labelled with its serial and name; value turns a
    // row into the number.
    const auto eachMachine = [&](auto value) {
        for (int position = 0; position < machines.count(); ++position) {
            const TMachineRow& row = machines.at(position);
            text.sample(value(row), {{"serial", row.Serial}, {"name", row.Nome}});
        }
    };
    text.family("meltrix_machine_link_up", TType::Gauge, "Whether the agent's link to its machine is up.");
    // Only the exact texts Connected and Online count as 1; any other status, empty included,
    // gives 0.
    eachMachine([](const TMachineRow& row) { return row.MaquinaStatus() == u"Connected" ? 1 : 0; });
    text.family("meltrix_machine_broker_link_up", TType::Gauge, "Whether the agent's broker link is up.");
    eachMachine([](const TMachineRow& row) { return row.MqttStatus == u"Online" ? 1 : 0; });
}

// The running agents' counts, a family at a time, labelled like the links above.
void AgentMetrics(TMetricsExposition& text, const QList<TAgentHealth>& agents, const TMachineTable& machines) {
    // Serial to name from the table; an agent whose serial has no row gets an empty name label,
    // and with duplicate serials the last row's name wins.
    QHash<QString, QString> names;
    for (int position = 0; position < machines.count(); ++position)
        names.insert(machines.at(position).Serial, machines.at(position).Nome);
    // Each family is opened once, then one sample per agent in the order health() returned them.
    const auto family = [&](std::string_view name, TType type, std::string_view help, auto value) {
        text.family(name, type, help);
        for (const TAgentHealth& agent : agents)
            text.sample(double(value(agent)), {{"serial", agent.serial}, {"name", names.value(agent.serial)}});
    };
    // Milliseconds to seconds: 1500 ms gives 1.5.
    const auto seconds = [](qint64 ms) { return double(ms) / 1000.0; };
    // The first connection is no reconnection: 3 connections give 2, and 0 gives 0 rather than
    // wrapping below zero.
    const auto reconnections = [](quint64 connections) { return connections > 0 ? connections - 1 : 0; };
    family("meltrix_machine_lines_received_total", TType::Counter, "Lines received from the machine.",
           [](const TAgentHealth& a) { return a.linesReceived; });
    family("meltrix_machine_publications_total", TType::Counter,
           "Publications handed to the machine's broker link (values, summaries, announcements).",
           [](const TAgentHealth& a) { return a.publications; });
    family("meltrix_machine_last_input_timestamp_seconds", TType::Gauge,
           "When the machine last sent input (Unix time; 0 never).",
           [&](const TAgentHealth& a) { return seconds(a.lastInputMs); });
    family("meltrix_machine_link_reconnections_total", TType::Counter, "Connections to the machine after the first.",
           [&](const TAgentHealth& a) { return reconnections(a.machineConnections); });
    family("meltrix_machine_broker_reconnections_total", TType::Counter,
           "Connections of the machine's broker link after the first.",
           [&](const TAgentHealth& a) { return reconnections(a.brokerConnections); });
    family("meltrix_machine_summary_batches_in_memory", TType::Gauge, "Summary batches waiting in memory.",
           [](const TAgentHealth& a) { return a.batchesInMemory; });
    family("meltrix_machine_summary_batches_on_disk", TType::Gauge, "Summary batches waiting in files.",
           [](const TAgentHealth& a) { return a.batchesOnDisk; });
    family("meltrix_machine_summary_batches_sent_total", TType::Counter, "Summary batches sent to the cloud.",
           [](const TAgentHealth& a) { return a.batchesSent; });
    family("meltrix_machine_summary_batches_acknowledged_total", TType::Counter,
           "Summary batches the cloud acknowledged.", [](const TAgentHealth& a) { return a.batchesAcknowledged; });
    family("meltrix_machine_script_runs_total", TType::Counter, "Rule script runs.",
           [](const TAgentHealth& a) { return a.scriptRuns; });
    family("meltrix_machine_script_limit_stops_total", TType::Counter,
           "Rule script runs ended by a limit (time, statements, recursion, memory).",
           [](const TAgentHealth& a) { return a.scriptRunsStoppedAtALimit; });
    family("meltrix_machine_rules_quarantined", TType::Gauge,
           "Rules whose script is no longer run after consecutive runs at a limit.",
           [](const TAgentHealth& a) { return a.quarantinedRules.size(); });
    // Read once, so every agent's wait is measured from the same instant.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    family("meltrix_machine_acknowledgement_wait_seconds", TType::Gauge,
           "How long the batch sent last has waited for its acknowledgement (0 when none waits).",
           [&](const TAgentHealth& a) {
               // With now at 10000 ms and the wait begun at 7500 ms the sample is 2.5 s; a zero
               // start means nothing waits and gives 0.
               return a.acknowledgementWaitSinceMs ? seconds(now - a.acknowledgementWaitSinceMs) : 0.0;
           });
    family("meltrix_machine_last_error_timestamp_seconds", TType::Gauge,
           "When the agent last logged an error (Unix time; 0 never).",
           [&](const TAgentHealth& a) { return seconds(a.lastErrorMs); });
}

}  // namespace

TServiceEndpoint::TServiceEndpoint(TInstallationController& installation, const IAgentProcessManager& agents,
                                   QObject* parent)
    : QObject(parent),
      FInstallation(installation),
      FAgents(agents),
      FHttp([this](const QString& message, bool danger) { log(message, danger); }) {
    // Each handler is a member bound to this; /healthz and /readyz ignore the request.
    FHttp.route("/metrics", [this](const THttpRequest& request) { return metrics(request); });
    FHttp.route("/healthz", [this](const THttpRequest&) { return health(); });
    FHttp.route("/readyz", [this](const THttpRequest&) { return readiness(); });
}

bool TServiceEndpoint::start() {
    const TMetricsSettings settings = FInstallation.Settings().Metrics();
    // A port of 0 means off: it is logged as a normal line, not as danger, and nothing listens.
    if (settings.Port == 0) {
        log(Origin + QStringLiteral(" Metrics endpoint off (Port=0)"), false);
        return false;
    }
    const QString address = QStringLiteral("%1:%2").arg(settings.Address).arg(settings.Port);
    // A host name is not resolved: an Address QHostAddress cannot parse stays null and is reported
    // as not an IP address without trying to listen.
    const QHostAddress host(settings.Address);
    const QString failure =
        host.isNull() ? QStringLiteral("not an IP address") : FHttp.listen(host, quint16(settings.Port));
    if (!failure.isEmpty()) {
        // A listen failure is logged as danger, and false tells the caller nothing listens.
        log(Origin + QStringLiteral(" Metrics endpoint not started: cannot listen on %1: %2").arg(address, failure),
            true);
        return false;
    }
    log(Origin + QStringLiteral(" Metrics endpoint on http://%1/metrics").arg(address), false);
    return true;
}

void TServiceEndpoint::log(const QString& message, bool danger) const {
    // Empty serial: the installation's own log, not a machine's.
    FInstallation.RegisterLog2(QString(), message, danger);
}

THttpResponse TServiceEndpoint::metrics(const THttpRequest& request) const {
    // The Accept header chooses the format, and the same format then gives the content type, so
    // body and header agree.
    const auto format = TMetricsExposition::FormatFor(request.accept);
    TMetricsExposition text(format);
    // Families come in this fixed order; each helper writes its families whole, as the format
    // requires.
    InstallationMetrics(text, FInstallation, FAgents);
    ProcessMetrics(text);
    LoopLagMetrics(text, FLag);
    MachineLinkMetrics(text, FInstallation.mtbMaquinas());
    // The machine table is passed again so the agents' samples can carry names looked up by
    // serial.
    AgentMetrics(text, FAgents.health(), FInstallation.mtbMaquinas());
    THttpResponse response;
    response.contentType = TMetricsExposition::ContentType(format);
    response.body = text.finish();
    return response;
}

// The fixed 200 answer is itself the check: answering at all needs the handler to run.
THttpResponse TServiceEndpoint::health() const { return THttpResponse::Plain(200, "ok: event loop turning"); }

THttpResponse TServiceEndpoint::readiness() const {
    // 503 while the installation's broker link is down, so a probe sees the service as not ready;
    // 200 once it is up.
    if (!FInstallation.Conectado()) return THttpResponse::Plain(503, "not ready: installation's broker link down");
    return THttpResponse::Plain(200, "ready: settings and machine list loaded, broker link up");
}
