// The service's endpoint over a real installation (its files in the private base folder, a
// real broker that goes away and comes back) read by a real HTTP client.
#include "host/service_endpoint.h"

#include "host/installation_controller.h"
#include "settings/machines.h"
#include "support/event_loop.h"
#include "support/mqtt_test_fixture.h"
#include "support/recording_agent_process_manager.h"
#include "util/app_paths.h"
#include "util/clock.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace std::chrono_literals;

// Runs a real TInstallationController and TServiceEndpoint against the fixture's broker, with
// settings and the machine list written to the private base folder. The endpoint is read through
// QNetworkAccessManager.
class ServiceEndpointTest : public MqttBrokerTest {
protected:
    void SetUp() override {
        MqttBrokerTest::SetUp();
        TimingConstants timing = Timing::get();
        timing.firstBrokerConnection = 10ms;
        Timing::set(timing);
        ASSERT_TRUE(QDir().mkpath(app_paths::BaseFolder()));
        QFile list(app_paths::ListFile());
        ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // One machine, SN1, whose name Lathe "A" holds quotes so the metrics tests see label
        // escaping.
        list.write("SN1:10.0.0.5:7878:MTConnect:Lathe \"A\":F1:L1:M1:False|\r\n");
    }

    void TearDown() override {
        // The endpoint was built on *controller, so it is destroyed first. The files and logs
        // folder are removed so the next test starts without them.
        endpoint.reset();
        controller.reset();
        TMachines::resetInstance();
        QFile::remove(app_paths::SettingsFile());
        QFile::remove(app_paths::ListFile());
        QDir(app_paths::LogsFolder()).removeRecursively();
        MqttBrokerTest::TearDown();
    }

    // The installation with the endpoint on a free port (or the one given), as the service runs it.
    bool StartService(int metricsPort = 0) {
        TServerConfig local;
        local.Padrao = false;
        local.Host = QStringLiteral("127.0.0.1");
        local.Port = QString::number(broker.port());
        local.Description = QStringLiteral("INST1");
        TSettings settings(app_paths::SettingsFile());
        settings.Save(local);
        // The [Metrics] section is appended after Save, in the file's CRLF style. A port of 0
        // means any free one, taken from FreePort.
        QFile file(app_paths::SettingsFile());
        if (!file.open(QIODevice::Append)) return false;
        file.write(QStringLiteral("[Metrics]\r\nPort=%1\r\n").arg(metricsPort ? metricsPort : FreePort()).toUtf8());
        file.close();
        controller = std::make_unique<TInstallationController>(agents, TControllerOptions{});
        endpoint = std::make_unique<TServiceEndpoint>(*controller, agents);
        // Returns whether the endpoint could listen; the controller runs either way.
        return endpoint->start();
    }

    // Listening on port 0 lets the system choose a free local port. The probe closes on return,
    // leaving that port for the endpoint.
    static int FreePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    struct Answer {
        int status = 0;
        QByteArray contentType;
        QByteArray body;
    };

    // Waits for the reply by spinning the event loop. The status is 0 when the reply carries no
    // HTTP status, and Accept is sent only when given.
    Answer Get(const QString& path, const QByteArray& accept = {}) {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(endpoint->port()).arg(path)));
        if (!accept.isEmpty()) request.setRawHeader("Accept", accept);
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        EXPECT_TRUE(SpinUntil([&] { return reply->isFinished(); }));
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll()};
    }

    // Waits until the controller has written its log, then reads today's log file, named with an
    // empty prefix. Returns an empty string when the file cannot be opened.
    QString Log() const {
        controller->WaitUntilLogWritten();
        QFile file(QDir(app_paths::LogsFolder()).filePath(TLogFileWriter::FileName(QString(), Clock::now().date())));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    RecordingAgentProcessManager agents;
    std::unique_ptr<TInstallationController> controller;
    std::unique_ptr<TServiceEndpoint> endpoint;
    QNetworkAccessManager network;
};

TEST_F(ServiceEndpointTest, ReadinessFollowsTheInstallationsBrokerLinkWhileHealthStaysUp) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(SpinUntil([&] { return controller->Conectado(); }));
    // Readiness follows the installation's broker link. Health shows only that the event loop
    // turns, so it stays 200 while the broker is down.
    EXPECT_EQ(Get("/readyz").status, 200);
    EXPECT_EQ(Get("/healthz").body, "ok: event loop turning\n");

    broker.stop();
    ASSERT_TRUE(SpinUntil([&] { return !controller->Conectado(); }));
    const Answer down = Get("/readyz");
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.body, "not ready: installation's broker link down\n");
    EXPECT_EQ(Get("/healthz").status, 200);

    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(SpinUntil([&] { return controller->Conectado(); }));
    EXPECT_EQ(Get("/readyz").status, 200);
}

TEST_F(ServiceEndpointTest, MetricsNameTheInstallationAndEveryMachineInEitherFormat) {
    ASSERT_TRUE(StartService());
    ASSERT_TRUE(SpinUntil([&] { return controller->Conectado(); }));
    // Telnet status Connected and MQTT status Offline must show as link_up 1 and broker_link_up 0.
    controller->AtualizarStatusMaquina([&] {
        TMaquina machine = controller->mtbMaquinas().at(0).toMaquina();
        machine.setTelnetStatus(QStringLiteral("Connected"));
        machine.setMqttStatus(QStringLiteral("Offline"));
        return machine;
    }());
    const Answer text = Get("/metrics");
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.contentType, "text/plain; version=0.0.4; charset=utf-8");
    for (const char* line :
         {"meltrix_broker_connected 1\n", "meltrix_machines_configured 1\n",
          "meltrix_machine_link_up{serial=\"SN1\",name=\"Lathe \\\"A\\\"\"} 1\n",
          "meltrix_machine_broker_link_up{serial=\"SN1\",name=\"Lathe \\\"A\\\"\"} 0\n",
          "# TYPE meltrix_event_loop_lag_seconds histogram\n", "# TYPE meltrix_process_cpu_seconds_total counter\n"})
        EXPECT_TRUE(text.body.contains(line)) << line << "\nin:\n" << text.body.constData();
    // Nothing named Password may appear in the text.
    EXPECT_FALSE(text.body.contains("Password"));
    EXPECT_FALSE(text.body.contains("meltrix_machine_lines_received_total{"));  // no agent runs

    TAgentHealth running;
    running.serial = QStringLiteral("SN1");
    running.linesReceived = 12;
    // Three machine connections count as two reconnections, since the first connection is not one.
    running.machineConnections = 3;
    running.batchesOnDisk = 2;
    // The wait started 5,000 ms ago, so by the scrape it reads 5 and a fraction; the check below
    // therefore matches only the start of the line.
    running.acknowledgementWaitSinceMs = QDateTime::currentMSecsSinceEpoch() - 5'000;
    agents.healthOfAgents = {running};
    const QByteArray withAgent = Get("/metrics").body;
    for (const char* line : {"meltrix_machine_lines_received_total{serial=\"SN1\",name=\"Lathe \\\"A\\\"\"} 12\n",
                             "meltrix_machine_link_reconnections_total{serial=\"SN1\",name=\"Lathe \\\"A\\\"\"} 2\n",
                             "meltrix_machine_broker_reconnections_total{serial=\"SN1\",name=\"Lathe \\\"A\\\"\"} 0\n",
                             "meltrix_machine_summary_batches_on_disk{serial=\"SN1\",name=\"Lathe \\\"A\\\"\"} 2\n"})
        EXPECT_TRUE(withAgent.contains(line)) << line << "\nin:\n" << withAgent.constData();
    EXPECT_TRUE(
        withAgent.contains("meltrix_machine_acknowledgement_wait_seconds{serial=\"SN1\",name=\"Lathe \\\"A\\\"\"} 5"));

    // An Accept naming openmetrics-text switches both the content type and the body to
    // OpenMetrics.
    const Answer open = Get("/metrics", "application/openmetrics-text; version=1.0.0");
    EXPECT_TRUE(open.contentType.startsWith("application/openmetrics-text"));
    EXPECT_TRUE(open.body.endsWith("# EOF\n"));
}

TEST_F(ServiceEndpointTest, APortInUseIsLoggedAndTheServiceRunsOnWithoutIt) {
    // Holding a local port makes the endpoint's listen on that port fail.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    // start() reports false, yet the controller still connects, and the log names the port that
    // could not be used.
    EXPECT_FALSE(StartService(holder.serverPort()));
    EXPECT_TRUE(SpinUntil([&] { return controller->Conectado(); }));
    EXPECT_TRUE(Log().contains(
        QStringLiteral("[TServiceEndpoint] Metrics endpoint not started: cannot listen on 127.0.0.1:%1: ")
            .arg(holder.serverPort())))
        << Log().toStdString();
}

}  // namespace
