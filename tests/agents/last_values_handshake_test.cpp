/*
 * Drives TLastValuesHandshake directly, with each step callback recording its name in steps and
 * with a 150 ms start time-out and a 300 ms pause, so that the order of request, apply,
 * initialise, start and run can be compared exactly. The tests cover an answer followed by the
 * pause and held input, the start time-out for each connection when no answer comes, and a
 * shutdown during the pause.
 */
#include "agents/last_values_handshake.h"

#include "support/event_loop.h"
#include "util/timing.h"

#include <gtest/gtest.h>

namespace {

class LastValuesHandshakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        TimingConstants timing = Timing::get();
        timing.startTimeout = std::chrono::milliseconds(150);
        timing.lastValuesPause = std::chrono::milliseconds(300);
        Timing::set(timing);
        // The five steps are recorded as request, apply with the answer, initialise, start, and
        // run with the input line. The log sink records too, so a log call would appear in the
        // exact lists compared below.
        handshake = std::make_unique<TLastValuesHandshake>(
            TLastValuesHandshake::TSteps{[this] { steps << "request"; },
                                         [this](const QString& payload) { steps << "apply:" + payload; },
                                         [this] { steps << "initialise"; }, [this] { steps << "start"; },
                                         [this](const QString& text) { steps << "run:" + text; }},
            [this](const QString& message, bool) { steps << "log:" + message; });
    }
    void TearDown() override { handshake.reset(); }

    QStringList steps;
    std::unique_ptr<TLastValuesHandshake> handshake;
};

}  // namespace

TEST_F(LastValuesHandshakeTest, TheAnswerStartsTheMachineOnceAfterThePauseAndHeldInputRunsAfterIt) {
    handshake->request();
    // The second request records nothing, so "request" appears only once.
    handshake->request();
    handshake->connected();
    handshake->received("[]");
    handshake->input("a|1");
    handshake->received("[second]");  // ignored during the pause
    // 200 ms is past the 150 ms start time-out but short of the 300 ms pause. Input a|1 is held,
    // and neither the time-out nor the second answer starts anything.
    SpinFor(200);                     // the start time-out would have ended here
    EXPECT_EQ(steps, QStringList({"request", "apply:[]"}));
    ASSERT_TRUE(SpinUntil([&] { return steps.contains("run:a|1"); }));
    SpinFor(200);
    // After the pause come initialise, start and then the held input, each exactly once.
    EXPECT_EQ(steps, QStringList({"request", "apply:[]", "initialise", "start", "run:a|1"}));
    handshake->input("b|2");
    // Once the machine has started, input runs right away, inside the call.
    EXPECT_EQ(steps.last(), "run:b|2");
}

TEST_F(LastValuesHandshakeTest, WithoutAnAnswerTheStartTimeOutStartsTheMachineAtEachConnection) {
    handshake->connected();
    handshake->connected();  // one time-out per connection
    ASSERT_TRUE(SpinUntil([&] { return steps.contains("start"); }));
    SpinFor(200);
    EXPECT_EQ(steps, QStringList({"start"}));
    handshake->connected();
    // Disconnecting cancels that connection's time-out: 250 ms is longer than 150 ms, yet no
    // second start appears.
    handshake->disconnected();  // the connection went before its time-out
    SpinFor(250);
    EXPECT_EQ(steps, QStringList({"start"}));
}

TEST_F(LastValuesHandshakeTest, AShutdownDuringThePauseRunsTheHeldInputAndStartsNothing) {
    handshake->received("[]");
    handshake->input("a|1");
    // Shutdown runs the held input at once, and the 400 ms wait, longer than the 300 ms pause,
    // shows that no initialise or start follows.
    handshake->shutdown();
    EXPECT_EQ(steps, QStringList({"apply:[]", "run:a|1"}));
    SpinFor(400);
    EXPECT_EQ(steps, QStringList({"apply:[]", "run:a|1"}));
}
