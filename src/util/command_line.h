#pragma once

#include <QString>
#include <QStringList>

// The program's command line. The switches ("CFG", "LOGTELA", "SC") are present when an
// argument is exactly their text, ignoring letter case ("cfg" counts, "/CFG" does not);
// "--help", "-h" and "--version" ask for text only; anything else is refused, so that a typo
// never starts the service.
namespace command_line {

struct TCommandLine {
    enum class TAction { Run, Help, Version, Refuse };

    TAction action = TAction::Run;
    bool configuration = false;  // "CFG"
    bool logTela = false;        // "LOGTELA"
    bool plainRequests = false;  // "SC"
    QString refused;             // the first argument not understood
};

// arguments[0] is the program itself.
TCommandLine Parse(const QStringList& arguments);

// The text of --help: switches, environment and the files of the base folder.
QString Usage(const QString& program);

}  // namespace command_line
