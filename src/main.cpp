// The meltrix executable. Without "CFG" it is the service: headless, run by systemd (or by
// hand), it starts the machine agents once the installation's broker connection opens and
// stops them, persisting their summaries, on SIGTERM or SIGINT. With "CFG" it shows the
// configuration window over the same installation; the agents then start when asked to.
#include "host/agent_process_manager.h"
#include "host/epoll_event_dispatcher.h"
#include "host/installation_controller.h"
#include "host/open_file_limit.h"
#include "host/service_endpoint.h"
#include "host/systemd_notifier.h"
#include "host/termination_signals.h"
#include "util/boundary.h"
#include "util/command_line.h"
#include "util/error.h"
#include "util/format_settings.h"
#include "util/version.h"

#ifdef MELTRIX_WITH_UI
#include "configui/main_window.h"

#include <QApplication>
#endif

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

using command_line::TCommandLine;

constexpr std::chrono::seconds StatusInterval{5};

QStringList Arguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// --help, --version and a refused argument are answered before anything else happens: no
// file is read or written and no connection is made.
int AnswerWithoutRunning(const TCommandLine& line, const QString& program) {
    switch (line.action) {
        case TCommandLine::TAction::Help: std::fputs(qUtf8Printable(command_line::Usage(program)), stdout); return 0;
        case TCommandLine::TAction::Version: std::printf("meltrix %s\n", meltrix_version::Text); return 0;
        case TCommandLine::TAction::Refuse:
            std::fprintf(stderr, "%s: unknown argument '%s'\nTry '%s --help' for more information.\n",
                         qUtf8Printable(program), qUtf8Printable(line.refused), qUtf8Printable(program));
            return 2;
        case TCommandLine::TAction::Run: break;
    }
    return -1;
}

// The installation as both modes run it: the agents' environment, the controller, and the
// stop on SIGTERM or SIGINT. In configuration mode the window is its screen.
int RunInstallation(QCoreApplication& application, const TCommandLine& switches) {
    TInstallationController* controller = nullptr;
    // Each agent receives what the installation hands down, read when the agents start.
    TAgentProcessManager agents([&] { return controller->AgentEnvironment(); });
    TInstallationController installation(
        agents,
        TControllerOptions{switches.configuration, switches.configuration && switches.logTela, switches.plainRequests});
    controller = &installation;

    TSystemdNotifier systemd;
    TTerminationSignals termination;
    QObject::connect(&termination, &TTerminationSignals::terminationRequested, &application, [&](int) {
        systemd.stopping();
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
    std::unique_ptr<TServiceEndpoint> endpoint;
    if (!switches.configuration) {
        installation.ServiceStart();
        endpoint = std::make_unique<TServiceEndpoint>(installation, agents);
        endpoint->start();
        // The settings and the machine list are loaded: the service is up.
        systemd.ready();
        systemd.followStatus([&] { return installation.ServiceStatusLine(); }, StatusInterval);
    }
    return application.exec();
}

// The service's loop runs on epoll: it watches two sockets per machine, and Qt's own loop
// would poll all of them at every turn.
std::unique_ptr<QCoreApplication> MakeServiceApplication(int& argc, char** argv) {
    QCoreApplication::setEventDispatcher(new TEpollEventDispatcher);
    return std::make_unique<QCoreApplication>(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
    // Without TZ, glibc looks at /etc/localtime again for every local time the agents take
    // (several per tag value). Reading it once is the usual daemon behaviour: a change of
    // the system's zone applies at the next start.
    if (!qEnvironmentVariableIsSet("TZ")) qputenv("TZ", ":/etc/localtime");
    // The number formats of the whole process (values, summaries, scripts), set once.
    format_settings::SetDecimalSeparator(u',');
    format_settings::SetThousandSeparator(u'.');
    // Read before the application object exists: the switches decide which one to make.
    const QStringList arguments = Arguments(argc, argv);
    const TCommandLine switches = command_line::Parse(arguments);
    const QString program = QFileInfo(arguments.value(0, QStringLiteral("meltrix"))).fileName();
    if (const int answered = AnswerWithoutRunning(switches, program); answered >= 0) return answered;
    // Before any socket exists: every machine needs a few descriptors.
    open_file_limit::RaiseToHard();
    std::unique_ptr<QCoreApplication> application;
#ifdef MELTRIX_WITH_UI
    if (switches.configuration)
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = MakeServiceApplication(argc, argv);
#else
    if (switches.configuration) {
        std::fputs(
            "meltrix: this build has no configuration window (CFG); run without CFG for the service, "
            "and edit meltrix.cfg and meltrix.ini by hand.\n",
            stderr);
        return 2;
    }
    application = MakeServiceApplication(argc, argv);
#endif
    try {
        return RunInstallation(*application, switches);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "meltrix: %s\n", qUtf8Printable(ErrorMessage(error)));
        return 1;
    }
}
