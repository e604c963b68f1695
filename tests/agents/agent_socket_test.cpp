/*
 * Tests TAgentSocket against FakeMachine over loopback TCP. The cases cover construction checks,
 * connecting and sending, back-off, line reassembly, held partial lines, paused reading and
 * slicing of long input. Each test turns the event loop with SpinUntil or SpinFor until the
 * socket's signals or receiver have produced what it expects. Some tests shorten timing constants
 * through Timing::set before creating sockets. Events collects signal counts, error codes and
 * received text.
 */
#include "agents/agent_socket.h"

#include "support/event_loop.h"
#include "support/fake_machine.h"
#include "util/error.h"
#include "util/timing.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace {

struct Events {
    int connected = 0;
    int disconnected = 0;
    QList<int> errors;
    QString text;
};

// The lambdas keep a reference to events, so each test declares events before the socket and it
// outlives the socket. The blanks around the host are accepted: ConnectsSendsAndReceives connects
// through this address.
std::unique_ptr<TAgentSocket> SocketTo(quint16 port, Events& events) {
    auto socket = std::make_unique<TAgentSocket>(" 127.0.0.1 ", port);
    QObject::connect(socket.get(), &TAgentSocket::connected, [&] { ++events.connected; });
    QObject::connect(socket.get(), &TAgentSocket::disconnected, [&] { ++events.disconnected; });
    socket->SetReceiver([&](const QString& lines) { events.text += lines; });
    QObject::connect(socket.get(), &TAgentSocket::failed, [&](int code) { events.errors << code; });
    return socket;
}

// Both sides must report the link and connected must be exactly 1, so this helper serves only for
// an Events object's first connection.
[[nodiscard]] bool ConnectAndWait(TAgentSocket& socket, const Events& events, const FakeMachine& machine) {
    socket.Connect();
    return SpinUntil([&] { return events.connected == 1 && machine.connected(); });
}

void SetHeldLineSilence(std::chrono::milliseconds silence) {
    TimingConstants timing = Timing::get();
    timing.heldLineSilence = silence;
    Timing::set(timing);
}

}  // namespace

TEST(TAgentSocket, RefusesAMissingHostOrABadPort) {
    // Empty and blank-only hosts, and the two ports just outside 1..65535, must each make the
    // constructor throw. ADD_FAILURE marks a case that did not throw.
    const std::pair<QString, int> cases[] = {{"", 7878}, {"   ", 7878}, {"10.0.0.1", 0}, {"10.0.0.1", 65536}};
    for (const auto& [host, port] : cases) {
        try {
            TAgentSocket socket(host, port);
            ADD_FAILURE() << host.toStdString() << ":" << port;
        } catch (const MeltrixError& error) {
            EXPECT_EQ(error.message(), "The agent needs to known where to connect.");
        }
    }
}

TEST(TAgentSocket, ConnectsSendsAndReceives) {
    FakeMachine machine;
    Events events;
    auto socket = SocketTo(machine.port(), events);
    EXPECT_EQ(socket->getSocketPort(), machine.port());
    ASSERT_TRUE(ConnectAndWait(*socket, events, machine));
    EXPECT_TRUE(socket->isConnected());

    socket->Send("TOKEN\r\n");
    // The expected text shows that this check sends "Hello world!" between the two Send calls.
    socket->CheckIfConnectionIsAlive();
    // The thread is joined at once, so its Send call has returned before the wait begins.
    std::thread([&] { socket->Send("|from another thread"); }).join();
    ASSERT_TRUE(SpinUntil([&] { return machine.received().endsWith("thread"); }));
    EXPECT_EQ(machine.received(), "TOKEN\r\nHello world!|from another thread");

    machine.send("2024-06-24T10:11:12.123Z|execution|ACTIVE\r\n");
    ASSERT_TRUE(SpinUntil([&] { return events.text.endsWith("\r\n"); }));
    EXPECT_EQ(events.text, "2024-06-24T10:11:12.123Z|execution|ACTIVE\r\n");

    machine.dropConnection();
    ASSERT_TRUE(SpinUntil([&] { return events.disconnected == 1; }));
    EXPECT_FALSE(socket->isConnected());
}

TEST(TAgentSocket, BackOffGrowsWithFailuresAndRestartsAfterASuccess) {
    Events events;
    // Nothing listens on this port, so each Connect ends with a failed signal.
    const quint16 closed = ClosedPort();
    auto socket = SocketTo(closed, events);
    QList<int> waits;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        socket->Connect();
        ASSERT_TRUE(SpinUntil([&] { return events.errors.size() == attempt; }));
        waits << socket->GetReconnectionTryInterval();
    }
    // Each failure adds 10 to the wait, counted in the back-off's own seconds.
    EXPECT_EQ(waits, QList<int>({10, 20, 30, 40, 50}));
    EXPECT_EQ(events.errors.first(), ECONNREFUSED);
    EXPECT_EQ(events.connected, 0);
    for (int attempt = 6; attempt <= 14; ++attempt) {
        socket->Connect();
        ASSERT_TRUE(SpinUntil([&] { return events.errors.size() == attempt; }));
    }
    // Fourteen failures at 10 each would give 140, but the wait stops at 120.
    EXPECT_EQ(socket->GetReconnectionTryInterval(), 120);
}

TEST(TAgentSocket, SuccessfulConnectionResetsTheWaitToTenSeconds) {
    const quint16 port = ClosedPort();
    Events events;
    auto socket = SocketTo(port, events);
    socket->Connect();
    ASSERT_TRUE(SpinUntil([&] { return events.errors.size() == 1; }));
    socket->Connect();
    ASSERT_TRUE(SpinUntil([&] { return events.errors.size() == 2; }));
    EXPECT_EQ(socket->GetReconnectionTryInterval(), 20);

    // The machine is served on the port that refused the two earlier attempts.
    FakeMachine machine(port);  // the machine comes up
    ASSERT_EQ(machine.port(), port);
    ASSERT_TRUE(ConnectAndWait(*socket, events, machine));
    machine.dropConnection();
    ASSERT_TRUE(SpinUntil([&] { return events.disconnected == 1; }));
    // After one success and the drop, the wait is back at 10, down from 20.
    EXPECT_EQ(socket->GetReconnectionTryInterval(), 10);
}

// TCP keeps no record boundaries: a record cut anywhere reaches the owner whole, once.
TEST(TAgentSocket, HandsOnWholeLinesWhereverTheStreamIsCut) {
    FakeMachine machine;
    Events events;
    QStringList reads;
    auto socket = std::make_unique<TAgentSocket>("127.0.0.1", machine.port());
    QObject::connect(socket.get(), &TAgentSocket::connected, [&] { ++events.connected; });
    socket->SetReceiver([&](const QString& lines) { reads << lines; });
    ASSERT_TRUE(ConnectAndWait(*socket, events, machine));

    // The literal is split after \xA7 because a hex escape takes every following hex digit, and
    // "a" would otherwise join it. The two-byte ç lets cuts fall inside a UTF-8 sequence.
    const QByteArray line =
        "2024-06-24T10:11:12.123Z|SPINDLE|12345|MSG|Pe\xC3\xA7"
        "a\r\n";
    // Every cut from 1 to size - 1 is tried, so each byte boundary is covered, including those
    // inside ç and between CR and LF.
    for (qsizetype cut = 1; cut < line.size(); ++cut) {
        reads.clear();
        machine.send(line.first(cut));
        SpinFor(5);  // the first part is read on its own
        machine.send(line.sliced(cut));
        ASSERT_TRUE(SpinUntil([&] { return !reads.isEmpty(); }));
        // This gives any remaining part, such as the lone LF, time to arrive before the reads are
        // compared.
        SpinFor(5);
        // A cut between CR and LF hands on the lone LF, an empty line, on its own.
        EXPECT_EQ(reads.join(QString()), QString::fromUtf8(line)) << "cut at " << cut;
        for (const QString& read : reads) EXPECT_TRUE(read.endsWith(u'\n') || read.endsWith(u'\r')) << "cut at " << cut;
    }
}

TEST(TAgentSocket, AFinalLineWithoutLineBreakIsHandedOnAfterSilenceOrWhenTheLinkCloses) {
    // 200 ms lets the held "b|2" be handed on well inside the 2 s wait below.
    SetHeldLineSilence(std::chrono::milliseconds(200));
    FakeMachine machine;
    Events events;
    auto socket = SocketTo(machine.port(), events);
    ASSERT_TRUE(ConnectAndWait(*socket, events, machine));

    machine.send("a|1\r\nb|2");
    ASSERT_TRUE(SpinUntil([&] { return !events.text.isEmpty(); }));
    EXPECT_EQ(events.text, "a|1\r\n");
    ASSERT_TRUE(SpinUntil([&] { return events.text.endsWith("b|2"); }, 2'000));

    // Held when the machine drops the link: handed on before the disconnection is reported.
    int textWhenDisconnected = -1;
    // A second socket on the same machine. The first is released before this one connects, and
    // events.connected reaches 2 through this socket's signal.
    auto closing = std::make_unique<TAgentSocket>("127.0.0.1", machine.port());
    QObject::connect(closing.get(), &TAgentSocket::connected, [&] { ++events.connected; });
    QObject::connect(closing.get(), &TAgentSocket::disconnected,
                     [&] { textWhenDisconnected = static_cast<int>(events.text.size()); });
    closing->SetReceiver([&](const QString& lines) { events.text += lines; });
    socket.reset();
    closing->Connect();
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 2 && machine.connected(); }));
    events.text.clear();
    machine.send("c|3");
    // 50 ms is under the 200 ms silence, so "c|3" is still held here.
    SpinFor(50);
    EXPECT_EQ(events.text, "");
    machine.dropConnection();
    ASSERT_TRUE(SpinUntil([&] { return textWhenDisconnected >= 0; }));
    EXPECT_EQ(events.text, "c|3");
    // 3 is the size of "c|3", so the held line was already in events.text when the disconnected
    // signal ran.
    EXPECT_EQ(textWhenDisconnected, 3);
}

// A broker slower than the machine: the agent stops reading, and nothing is lost or reordered.
TEST(TAgentSocket, PausedReadingHoldsTheLinesUntilResumedOrTheLinkCloses) {
    FakeMachine machine;
    Events events;
    auto socket = SocketTo(machine.port(), events);
    ASSERT_TRUE(ConnectAndWait(*socket, events, machine));

    socket->SetReadingPaused(true);
    machine.send("a|1\r\n");
    // 200 ms with nothing delivered shows that a paused socket hands nothing on. "b|2" is then
    // sent while still paused and must follow "a|1" in order once reading resumes.
    SpinFor(200);
    EXPECT_EQ(events.text, "");
    machine.send("b|2\r\n");
    socket->SetReadingPaused(false);
    ASSERT_TRUE(SpinUntil([&] { return events.text == "a|1\r\nb|2\r\n"; })) << events.text.toStdString();

    socket->SetReadingPaused(true);
    machine.send("c|3\r\n");
    SpinFor(100);
    machine.dropConnection();
    ASSERT_TRUE(SpinUntil([&] { return events.disconnected == 1; }));
    // The line sent while paused is still handed on when the link drops.
    EXPECT_EQ(events.text, "a|1\r\nb|2\r\nc|3\r\n");
}

// A large block is handed on a part at a time, so the owner can pause between parts (and what
// one part makes is gone before the next).
TEST(TAgentSocket, ALargeBlockComesInPartsAndAPauseStopsItBetweenThem) {
    FakeMachine machine;
    QStringList reads;
    auto socket = std::make_unique<TAgentSocket>("127.0.0.1", machine.port());
    socket->SetReceiver([&](const QString& lines) {
        reads << lines;
        // Pausing from inside the receiver, after the first part, must stop any further parts.
        if (reads.size() == 1) socket->SetReadingPaused(true);
    });
    socket->Connect();
    ASSERT_TRUE(SpinUntil([&] { return machine.connected(); }));

    QByteArray block;
    // At least 600 KiB of numbered lines, each carrying the two-byte ç. Lengths are therefore
    // compared on decoded QStrings, where ç counts once.
    for (int i = 0; block.size() < 600 * 1024; ++i)
        block += "2024-06-24T10:11:12.123Z|T1|" + QByteArray::number(i) +
                 "|MSG|Pe\xC3\xA7"
                 "a\r\n";
    machine.send(block);
    ASSERT_TRUE(SpinUntil([&] { return !reads.isEmpty(); }));
    SpinFor(200);
    ASSERT_EQ(reads.size(), 1);
    // The first part is a fraction of the block and ends on a line break.
    EXPECT_LT(reads.first().size(), 100 * 1024);
    EXPECT_TRUE(reads.first().endsWith(u'\n'));

    socket->SetReadingPaused(false);
    ASSERT_TRUE(SpinUntil([&] { return reads.join(QString()).size() == QString::fromUtf8(block).size(); }));
    EXPECT_EQ(reads.join(QString()), QString::fromUtf8(block));
    EXPECT_GT(reads.size(), 2);
}

// Two machines share the loop: one sends a long batch at once, the other a single line while
// the batch's first slice is being handled. That line is handed on after at most one more
// slice of the batch, and the batch arrives whole and in order, a slice per turn of the loop.
TEST(TAgentSocket, ALongBatchYieldsToAnotherMachineAfterItsSlice) {
    TimingConstants timing = Timing::get();
    timing.inputSliceLines = 10;
    Timing::set(timing);
    FakeMachine busyMachine;
    FakeMachine quietMachine;
    QStringList slices;
    qsizetype busyLinesBeforeQuiet = -1;
    TAgentSocket busy("127.0.0.1", busyMachine.port());
    TAgentSocket quiet("127.0.0.1", quietMachine.port());
    busy.SetReceiver([&](const QString& lines) {
        // The quiet line is sent while the first busy slice is being handled.
        if (slices.isEmpty()) quietMachine.send("quiet|1\r\n");
        slices << lines;
    });
    // Records how many busy lines had arrived when the quiet line did.
    quiet.SetReceiver([&](const QString&) { busyLinesBeforeQuiet = slices.join(QString()).count(u'\n'); });
    busy.Connect();
    quiet.Connect();
    ASSERT_TRUE(SpinUntil([&] { return busyMachine.connected() && quietMachine.connected(); }));

    QByteArray batch;
    for (int i = 1; i <= 1000; ++i) batch += "busy|" + QByteArray::number(i) + "\r\n";
    busyMachine.send(batch);
    // The batch is ASCII, so its byte size equals the decoded text's length.
    ASSERT_TRUE(SpinUntil([&] { return slices.join(QString()).size() == batch.size(); }));
    EXPECT_GE(busyLinesBeforeQuiet, 1);
    // At most two slices of 10 lines, that is 20 lines, may come before the quiet line.
    EXPECT_LE(busyLinesBeforeQuiet, 2 * timing.inputSliceLines);
    EXPECT_EQ(slices.join(QString()), QString::fromLatin1(batch));
    // 1000 lines at no more than 10 per slice need at least 100 slices.
    EXPECT_GE(slices.size(), 1000 / timing.inputSliceLines);
    for (const QString& slice : slices) EXPECT_LE(slice.count(u'\n'), timing.inputSliceLines);
}

// While reading is paused the rest of a line may be waiting unread: silence does not cut it.
TEST(TAgentSocket, APausedLinkDoesNotCutAHeldLineForSilence) {
    SetHeldLineSilence(std::chrono::milliseconds(100));
    FakeMachine machine;
    Events events;
    auto socket = SocketTo(machine.port(), events);
    ASSERT_TRUE(ConnectAndWait(*socket, events, machine));

    machine.send("a|");
    // 30 ms is under the 100 ms silence, so "a|" is still held when reading pauses.
    SpinFor(30);
    socket->SetReadingPaused(true);
    // 300 ms of silence, three times the limit, still hands nothing on while paused.
    SpinFor(300);
    EXPECT_EQ(events.text, "");
    machine.send("1\r\n");
    socket->SetReadingPaused(false);
    ASSERT_TRUE(SpinUntil([&] { return !events.text.isEmpty(); }));
    // The extra 200 ms lets any duplicate or split delivery show up in the exact comparison below.
    SpinFor(200);
    EXPECT_EQ(events.text, "a|1\r\n");
}
