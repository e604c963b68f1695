/*
 * Tests the machine link against a fake machine on a local port. The fixture shortens the connect
 * and reconnect delays, then records every status text, connection, loss and received text the
 * link reports. Each test starts the link and spins the event loop until the recorded counts or
 * texts reach what it expects.
 */
#include "agents/machine_link.h"

#include "support/event_loop.h"
#include "support/fake_machine.h"
#include "util/cipher.h"
#include "util/timing.h"

#include <gtest/gtest.h>

namespace {

class TMachineLinkTest : public ::testing::Test {
protected:
    // Timing is process-wide state, so the constructor copies the current constants, changes two
    // and writes them back before any link is built in the test body.
    TMachineLinkTest() {
        TimingConstants timing = Timing::get();
        timing.machineConnectDelay = std::chrono::milliseconds(30);
        timing.reconnectSecond = std::chrono::milliseconds(5);  // the 10 s wait becomes 50 ms
        Timing::set(timing);
    }

    // Must be called before start(), or the first status and connection could be missed; received
    // text is appended, so a test clears it to look at one answer alone.
    void watch(TMachineLink& link) {
        QObject::connect(&link, &TMachineLink::statusChanged, [this](const QString& status) { statuses << status; });
        QObject::connect(&link, &TMachineLink::connected, [this] { ++connections; });
        QObject::connect(&link, &TMachineLink::lost, [this] { ++losses; });
        link.setReceiver([this](const QString& lines) { text += lines; });
    }

    // A sink that drops every log line; the tests pass it for both log parameters of the link.
    TProcRegLog3 log = [](const QString&, bool) {};
    QStringList statuses;
    int connections = 0;
    int losses = 0;
    QString text;
};

TEST_F(TMachineLinkTest, ConnectsWithTheTokenHandsOnLinesAndReconnectsAfterALoss) {
    FakeMachine machine;
    TMachineLink link("127.0.0.1", machine.port(), log, log);
    watch(link);
    link.start();
    // Waits for both the connection and a CR LF from the link, so the exact byte check below sees
    // the whole token line.
    ASSERT_TRUE(SpinUntil([&] { return connections == 1 && machine.received().endsWith("\r\n"); }));
    EXPECT_EQ(machine.received(), (cipher::TokenDoDia() + "\r\n").toLatin1());

    machine.send("2024-06-24T10:11:12.123Z|H1|1\r\n");
    ASSERT_TRUE(SpinUntil([&] { return text == "2024-06-24T10:11:12.123Z|H1|1\r\n"; })) << text.toStdString();
    // The maker's machines encipher their answers: they arrive deciphered.
    text.clear();
    machine.send((cipher::EncriptarLinha("H1|0") + "\r\n").toLatin1());
    ASSERT_TRUE(SpinUntil([&] { return text.endsWith("|H1|0\r\n"); })) << text.toStdString();

    // The machine closing reports an error, then the disconnection; one new attempt follows.
    machine.dropConnection();
    ASSERT_TRUE(SpinUntil([&] { return connections == 2; }));
    // A further 100 ms, twice the shortened 50 ms wait, shows that only one new attempt is made
    // after the drop.
    SpinFor(100);
    EXPECT_EQ(connections, 2);
    EXPECT_EQ(statuses, QStringList({"Connected", "Error: 104", "Disconnected", "Connected"}));
}

TEST_F(TMachineLinkTest, ARefusedConnectionIsAnErrorStatusAndNothingFollowsAShutdown) {
    FakeMachine machine;
    const quint16 port = machine.port();
    // The port was taken from a listening fake machine and then closed, so the link's connection
    // is refused.
    machine.close();
    TMachineLink link("127.0.0.1", port, log, log);
    watch(link);
    link.start();
    ASSERT_TRUE(SpinUntil([&] { return losses >= 1; }));
    EXPECT_TRUE(statuses.first().startsWith("Error: ")) << statuses.first().toStdString();

    link.shutdown();
    // The count is taken right after shutdown; 200 ms is four times the 50 ms reconnect wait, so
    // any attempt still scheduled would have added a status.
    const qsizetype seen = statuses.size();
    SpinFor(200);
    EXPECT_EQ(statuses.size(), seen);
    EXPECT_EQ(connections, 0);
}

}  // namespace
