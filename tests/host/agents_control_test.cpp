/*
 * Tests TAgentsControl against a recording agent manager and a two-row machine table. The tests
 * cover the status line it builds, what a second start does when a row is incomplete, and when the
 * periodic counters log runs. The fixture turns the startedChanged and startRefused signals into
 * words in emitted and collects every log message in logged. Each test then checks agents.calls,
 * emitted and logged together.
 */
#include "host/agents_control.h"

#include "host/quit_watch.h"
#include "settings/machine_table.h"
#include "support/event_loop.h"
#include "support/qt_printers.h"
#include "support/recording_agent_process_manager.h"
#include "util/error.h"
#include "util/timing.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The three catalogue ids are all filled, unlike the blank IDLinha used later to make a row
// incomplete; telnetStatus alone decides whether the row counts as connected.
TMachineRow Row(const QString& serial, const QString& telnetStatus) {
    TMachineRow row;
    row.Nome = serial;
    row.Serial = serial;
    row.IDFabricante = row.IDLinha = row.IDModelo = QStringLiteral("1");
    row.TelnetStatus = telnetStatus;
    return row;
}

class AgentsControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only SN1 reads "Connected", which is why the status line reports 1 link for 2 machines.
        machines.append(Row("SN1", "Connected"));
        machines.append(Row("SN2", "Stand by"));
        QObject::connect(&control, &TAgentsControl::startedChanged,
                         [this](bool started) { emitted << (started ? "started" : "stopped"); });
        QObject::connect(&control, &TAgentsControl::startRefused, [this] { emitted << "refused"; });
    }

    // Matches only lines reporting 3 in memory and 2 on disk, the values the counters test sets on
    // the agent manager.
    qsizetype CountersLogged() const {
        return logged.count(
            "[TFormPrincipal.LogCache] Resumos em memória: 3 Resumos em memóriaArray: 0 Resumos "
            "em disco: 2");
    }

    RecordingAgentProcessManager agents;
    TMachineTable machines;
    TQuitWatch quit;
    QStringList logged;
    QStringList emitted;
    // Declared last so that agents, machines, quit and logged are built before the control and
    // outlive it.
    TAgentsControl control{agents, machines, [this](const QString& message, bool) { logged << message; }, quit};
};

}  // namespace

TEST_F(AgentsControlTest, TheStatusLineCountsMachinesConnectedLinksAndWaitingBatches) {
    agents.lotesInMemory = 3;
    agents.lotesInDisk = 2;
    // The 5 batches are 3 in memory plus 2 on disk, taken from the agent manager, so clearing the
    // machines leaves that count as it was.
    EXPECT_EQ(control.statusLine(), "2 machines, 1 machine links connected, 5 batches waiting for acknowledgement");
    machines.clear();
    EXPECT_EQ(control.statusLine(), "0 machines, 0 machine links connected, 5 batches waiting for acknowledgement");
}

// The agents already running stay as they are when a later start is refused.
TEST_F(AgentsControlTest, ARefusedStartLeavesTheRunningAgentsAlone) {
    control.start();
    TMachineRow incomplete = Row("SN3", "");
    // A single space as IDLinha is enough for the next start to throw.
    incomplete.IDLinha = " ";
    machines.append(incomplete);

    EXPECT_THROW(control.start(), MeltrixError);
    EXPECT_TRUE(control.started());
    // Only the first start reaches the agents; the refused one neither starts nor stops anything.
    EXPECT_EQ(agents.calls, QStringList({"start:SN1,SN2"}));
    EXPECT_EQ(emitted, QStringList({"started", "refused"}));
    EXPECT_EQ(logged.last(), "[TFormPrincipal.IniciarServicos] iniciando...");
}

// From the first start the counters are logged, also while the agents are stopped, until the
// window closes.
TEST_F(AgentsControlTest, TheCountersAreLoggedFromTheFirstStartUntilClose) {
    TimingConstants timing = Timing::get();
    timing.resumoCountersLog = 20ms;
    Timing::set(timing);
    agents.lotesInMemory = 3;
    agents.lotesInDisk = 2;
    SpinFor(60);
    // No counters line appears before any start, even after three intervals.
    EXPECT_EQ(CountersLogged(), 0);

    control.start();
    control.stop();
    // The agents are stopped at once, yet counters lines keep coming.
    ASSERT_TRUE(SpinUntil([&] { return CountersLogged() >= 2; }));

    control.close();
    // close sends one more stop to the already stopped agents but emits no further signal.
    EXPECT_EQ(agents.calls, QStringList({"start:SN1,SN2", "stop", "stop"}));
    EXPECT_EQ(emitted, QStringList({"started", "stopped"}));
    const qsizetype afterClose = CountersLogged();
    // Five more intervals pass without a new counters line.
    SpinFor(100);
    EXPECT_EQ(CountersLogged(), afterClose);
}
