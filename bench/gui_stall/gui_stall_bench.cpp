// How long the configuration window's event loop stalls while the installation logs: a 1 ms
// timer on the main thread records the gaps between its ticks (the longest and the 99th
// percentile) while
//   (a) 200 agents log at full speed through the agents' log sink, each from its own thread,
//       with "LOGTELA" and the window shown (offscreen), until every line has reached the window;
//   (b) the window's "Start" and "Stop" run for 200 machines: a real process manager, a real
//       local mosquitto, machines on closed loopback ports.
// Not a test: it prints figures. Run it from an optimised build without sanitizers:
//   gui_stall_bench [agents] [seconds of logging] [nice value of the logging threads]
// With 200 threads that do nothing but log, the main thread shares two cores with 200 busy
// threads: a nice value of 19 for them shows what the logging itself costs the loop.
#include "configui/main_window.h"
#include "host/agent_process_manager.h"
#include "host/installation_controller.h"
#include "settings/machines.h"
#include "settings/settings.h"
#include "support/mosquitto_broker.h"
#include "util/app_paths.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// The gaps between the ticks of a 1 ms timer of the main thread.
class TStallMeter {
public:
    TStallMeter() {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(1);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { tick(); });
    }

    void start() {
        FGapsUs.clear();
        FClock.start();
        FLastUs = 0;
        FTimer.start();
    }

    // The gap still open when the measure ends counts too.
    void stop() {
        tick();
        FTimer.stop();
    }

    void print(const char* scenario, const QString& more) {
        std::vector<qint64> gaps = FGapsUs;
        std::sort(gaps.begin(), gaps.end());
        const qint64 longest = gaps.empty() ? 0 : gaps.back();
        const qint64 p99 = gaps.empty() ? 0 : gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
        std::printf("%-34s longest stall %9.1f ms   p99 %7.1f ms   ticks %7zu   over %6.1f s   %s\n", scenario,
                    longest / 1000.0, p99 / 1000.0, gaps.size(), FClock.elapsed() / 1000.0, qUtf8Printable(more));
        std::fflush(stdout);
    }

private:
    void tick() {
        const qint64 now = FClock.nsecsElapsed() / 1000;
        FGapsUs.push_back(now - FLastUs);
        FLastUs = now;
    }

    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLastUs = 0;
    std::vector<qint64> FGapsUs;
};

void RunLoopFor(int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool RunLoopUntil(const std::function<bool()>& condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs the loop until everything posted to the main thread before now has run.
qint64 DrainPostedCalls(int timeoutMs) {
    QElapsedTimer drain;
    drain.start();
    std::atomic<bool> reached{false};
    QMetaObject::invokeMethod(
        qApp, [&] { reached = true; }, Qt::QueuedConnection);
    RunLoopUntil([&] { return reached.load(); }, timeoutMs);
    return reached ? drain.elapsed() : -1;
}

quint16 ClosedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString Serial(int machine) { return QStringLiteral("SN%1").arg(machine, 3, 10, QLatin1Char('0')); }

void WriteInstallation(const MosquittoBroker& broker, int machines) {
    TServerConfig local;
    local.Padrao = false;
    local.Host = broker.host();
    local.Port = QString::number(broker.port());
    local.Description = QStringLiteral("BENCH");
    TSettings().Save(local);
    QString list;
    for (int machine = 0; machine < machines; ++machine)
        list += QStringLiteral("%1:127.0.0.1:%2:MTConnect:Machine %3:F1:L1:M1:False|")
                    .arg(Serial(machine))
                    .arg(ClosedPort())
                    .arg(machine);
    QFile file(app_paths::ListFile());
    if (!file.open(QIODevice::WriteOnly) || file.write((list + QStringLiteral("\r\n")).toUtf8()) < 0)
        qFatal("cannot write the machine list");
}

// (a): every agent's thread logs as fast as it can for the given time.
void LogFlood(TInstallationController& controller, int agents, int seconds, int loggersNice) {
    TStallMeter meter;
    const TAgentEnvironment environment = controller.AgentEnvironment();
    std::atomic<bool> logging{true};
    std::atomic<qint64> lines{0};
    std::atomic<int> finished{0};
    meter.start();
    std::vector<std::thread> loggers;
    for (int agent = 0; agent < agents; ++agent)
        loggers.emplace_back([&, serial = Serial(agent)] {
            qint64 written = 0;
            if (loggersNice != 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), loggersNice) != 0)
                std::perror("setpriority");
            for (; logging; ++written)
                environment.log(serial, QStringLiteral("[TDMAgent.bench] linha %1 de teste da máquina").arg(written),
                                written % 10 == 0);
            lines += written;
            ++finished;
        });
    RunLoopFor(seconds * 1000);
    logging = false;
    RunLoopUntil([&] { return finished == agents; }, 600'000);
    for (std::thread& logger : loggers) logger.join();
    const qint64 drainMs = DrainPostedCalls(600'000);
    meter.stop();
    meter.print(qPrintable(QStringLiteral("(a) %1 agents logging, nice %2").arg(agents).arg(loggersNice)),
                QStringLiteral("%1 lines (%2/s), window caught up %3 ms after the loggers stopped")
                    .arg(lines.load())
                    .arg(lines.load() / seconds)
                    .arg(drainMs));
}

// (b): the window's own Start and Stop.
void StartAndStop(TFormPrincipal& window, TInstallationController& controller, int machines) {
    TStallMeter meter;
    meter.start();
    QElapsedTimer action;
    action.start();
    window.acnServicoIniciar->trigger();
    const qint64 startMs = action.elapsed();
    RunLoopFor(5'000);
    meter.stop();
    meter.print(qPrintable(QStringLiteral("(b) Start of %1, then 5 s").arg(machines)),
                QStringLiteral("%1 agents, the action itself took %2 ms")
                    .arg(controller.Iniciado() ? machines : 0)
                    .arg(startMs));

    meter.start();
    action.restart();
    window.acnServicoParar->trigger();
    const qint64 stopMs = action.elapsed();
    RunLoopFor(2'000);
    meter.stop();
    meter.print("(b) Stop, then 2 s", QStringLiteral("the action itself took %1 ms").arg(stopMs));
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("MELTRIX_HOME", home.path().toUtf8());
    QApplication application(argc, argv);
    const int agents = argc > 1 ? std::atoi(argv[1]) : 200;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;
    const int loggersNice = argc > 3 ? std::atoi(argv[3]) : 0;

    MosquittoBroker broker;
    if (!broker.start()) qFatal("mosquitto did not start");
    WriteInstallation(broker, agents);

    TInstallationController* controller = nullptr;
    TAgentProcessManager manager([&] { return controller->AgentEnvironment(); });
    {
        TInstallationController installation(manager, TControllerOptions{true, true});
        controller = &installation;
        TFormPrincipal window(installation, true);
        window.show();
        if (!RunLoopUntil([&] { return installation.Conectado(); }, 10'000)) qFatal("no broker connection");
        window.updateActions();
        DrainPostedCalls(10'000);

        LogFlood(installation, agents, seconds, loggersNice);
        StartAndStop(window, installation, agents);
    }
    TMachines::resetInstance();
    return 0;
}
