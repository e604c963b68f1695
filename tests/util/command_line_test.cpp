/*
 * Runs command_line::Parse over a table of argument lists. Bare switch words match in any case,
 * and "--help", "-h" and "--version" choose another action. The slash- or dash-prefixed words
 * tried here end in Refuse, with the word kept in refused.
 */
#include "util/command_line.h"

#include <gtest/gtest.h>

using command_line::TCommandLine;
using TAction = TCommandLine::TAction;

TEST(CommandLine, SwitchesInAnyCaseHelpVersionAndRefusals) {
    struct Case {
        QStringList arguments;
        TAction action;
        bool configuration, logTela, plainRequests;
        QString refused;
    };
    // "CFG -h" still records configuration before choosing Help. "-cfg --bogus" reports only the
    // first refused word. "--HELP" being refused shows that long options match their case exactly.
    const Case cases[] = {
        {{}, TAction::Run, false, false, false, {}},
        {{"cfg", "LogTela"}, TAction::Run, true, true, false, {}},
        {{"SC"}, TAction::Run, false, false, true, {}},
        {{"--help"}, TAction::Help, false, false, false, {}},
        {{"CFG", "-h"}, TAction::Help, true, false, false, {}},
        {{"--version"}, TAction::Version, false, false, false, {}},
        {{"/CFG"}, TAction::Refuse, false, false, false, "/CFG"},
        {{"-cfg", "--bogus"}, TAction::Refuse, false, false, false, "-cfg"},
        {{"--HELP"}, TAction::Refuse, false, false, false, "--HELP"},
    };
    for (const Case& c : cases) {
        // The program name is put first, as argv[0] would be.
        const TCommandLine line = command_line::Parse(QStringList{"meltrix"} + c.arguments);
        const std::string shown = c.arguments.join(' ').toStdString();
        EXPECT_EQ(line.action, c.action) << shown;
        EXPECT_EQ(line.configuration, c.configuration) << shown;
        EXPECT_EQ(line.logTela, c.logTela) << shown;
        EXPECT_EQ(line.plainRequests, c.plainRequests) << shown;
        EXPECT_EQ(line.refused, c.refused) << shown;
    }
}
