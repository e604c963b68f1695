// The meltrix executable. Without "CFG" it is the service: headless, run by systemd (or by
// hand), it starts the machine agents once the installation's broker connection opens and
// stops them, persisting their summaries, on SIGTERM or SIGINT. With "CFG" it shows the
// configuration window over the same installation; the agents then start when asked to.
#include "host/agent_process_manager.h"
#include "host/dm_main.h"
#include "host/installation_controller.h"
#include "host/termination_signals.h"
#include "messaging/client_name.h"
#include "util/boundary.h"
#include "util/command_line.h"
#include "util/error.h"

#ifdef MELTRIX_WITH_UI
#include "configui/main_window.h"

#include <QApplication>
#endif

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

struct TSwitches {
    bool configuration = false;  // "CFG"
    bool logTela = false;        // "LOGTELA"
    bool plainRequests = false;  // "SC"
};

TSwitches ReadSwitches(int argc, char** argv) {
    // Read before the application object exists: the switch decides which one to make.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return {command_line::HasSwitch(arguments, QStringLiteral("CFG")),
            command_line::HasSwitch(arguments, QStringLiteral("LOGTELA")),
            command_line::HasSwitch(arguments, QStringLiteral("SC"))};
}

// The installation as both modes run it: the agents' environment, the controller, and the
// stop on SIGTERM or SIGINT. In configuration mode the window is its screen.
int RunInstallation(QCoreApplication& application, const TSwitches& switches) {
    TdmMain dmMain;
    TInstallationController* controller = nullptr;
    // Each agent receives the sinks, the broker settings (read once per start) and the switches.
    TAgentProcessManager agents([&] {
        TAgentEnvironment environment;
        environment.log = dmMain.FProcRegisterLog2;
        environment.statusChanged = dmMain.FOnChangedStatus;
        environment.clientName = client_name::Current;
        environment.broker = controller->Settings().Broker();
        environment.plainRequests = switches.plainRequests;
        return environment;
    });
    TInstallationController installation(agents, dmMain,
                                         TControllerOptions{switches.configuration, switches.configuration && switches.logTela});
    controller = &installation;

    TTerminationSignals termination;
    QObject::connect(&termination, &TTerminationSignals::terminationRequested, &application, [&](int) {
        // The loop ends even when the stop fails part-way: a stop request must stop.
        boundary::AtBoundary(QStringLiteral("[TBrelkMeltrix.ServiceStop]"), {}, [&] { installation.ServiceStop(); });
        // The agents queued their last log lines while they shut down; the loop would end
        // before writing them.
        QCoreApplication::sendPostedEvents();
        application.quit();
    });
#ifdef MELTRIX_WITH_UI
    std::unique_ptr<TFormPrincipal> window;
    if (switches.configuration) {
        window = std::make_unique<TFormPrincipal>(installation, switches.logTela);
        window->show();
    }
#endif
    if (!switches.configuration) installation.ServiceStart();
    return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // Without TZ, glibc looks at /etc/localtime again for every local time the agents take
    // (several per tag value). Reading it once is the usual daemon behaviour: a change of
    // the system's zone applies at the next start.
    if (!qEnvironmentVariableIsSet("TZ")) qputenv("TZ", ":/etc/localtime");
    const TSwitches switches = ReadSwitches(argc, argv);
    std::unique_ptr<QCoreApplication> application;
#ifdef MELTRIX_WITH_UI
    if (switches.configuration)
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
#else
    if (switches.configuration) {
        std::fputs("meltrix: this build has no configuration window (CFG); run without CFG for the service, "
                   "and edit meltrix.cfg and meltrix.ini by hand.\n",
                   stderr);
        return 2;
    }
    application = std::make_unique<QCoreApplication>(argc, argv);
#endif
    try {
        return RunInstallation(*application, switches);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "meltrix: %s\n", qUtf8Printable(ErrorMessage(error)));
        return 1;
    }
}
