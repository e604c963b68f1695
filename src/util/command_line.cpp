/*
 * Turns the argument list into a TCommandLine in one pass from the second argument on. "--help",
 * "-h" and "--version" end the pass at once with their action. The three switches set flags,
 * compared whole and without letter case. The first other argument is kept and turns the action
 * into Refuse.
 */
#include "util/command_line.h"

namespace command_line {

namespace {

bool Is(const QString& argument, const char* name) {
    return argument.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

TCommandLine Parse(const QStringList& arguments) {
    TCommandLine line;
    // The first argument is the program itself.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // These are case-sensitive and return at once, so "xyz --help" gives Help, not Refuse, and
        // later arguments are never read.
        if (argument == u"--help" || argument == u"-h") {
            line.action = TCommandLine::TAction::Help;
            return line;
        }
        if (argument == u"--version") {
            line.action = TCommandLine::TAction::Version;
            return line;
        }
        // A repeated switch just sets its flag again; after one refused argument, further unknown
        // ones are dropped.
        if (Is(argument, "CFG"))
            line.configuration = true;
        else if (Is(argument, "LOGTELA"))
            line.logTela = true;
        else if (Is(argument, "SC"))
            line.plainRequests = true;
        else if (line.refused.isEmpty())
            line.refused = argument;
    }
    // Flags set before or after the refused argument stay set; only the action changes.
    if (!line.refused.isEmpty()) line.action = TCommandLine::TAction::Refuse;
    return line;
}

QString Usage(const QString& program) {
    // %1 is the program as given, %2 the fixed base name of the .cfg and .ini files.
    return QStringLiteral(
               "Usage: %1 [CFG [LOGTELA]] [SC]\n"
               "       %1 --help | --version\n"
               "\n"
               "Monitoring agent for CNC machine tools. Without switches it runs as the service:\n"
               "one agent per machine of the machine list, publishing to the MQTT broker of the\n"
               "settings file, until SIGTERM or SIGINT.\n"
               "\n"
               "Switches (any letter case):\n"
               "  CFG        open the configuration window instead of running as the service\n"
               "  LOGTELA    with CFG: show the log in the window\n"
               "  SC         send the polls of the maker's protocol in plain text\n"
               "  -h, --help print this text\n"
               "  --version  print the version\n"
               "\n"
               "Environment:\n"
               "  MELTRIX_HOME  the base folder (default: the folder of the executable)\n"
               "\n"
               "Files in the base folder:\n"
               "  %2.cfg  the machine list      %2.ini  the settings\n"
               "  Logs/   daily log files       Resumo/ summaries waiting for the cloud\n"
               "  Regras/ the rule sets last received\n")
        .arg(program, QStringLiteral("meltrix"));
}

}  // namespace command_line
