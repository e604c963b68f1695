#include "pipeline/poweroff_sequence.h"

#include "support/event_loop.h"
#include "util/timing.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Notes each step the sequence takes; whether the machine has a state rule and whether its
// state changes are the case's.
struct StepLog {
    bool hasState = true;
    bool changed = true;
    QStringList taken;

    TPoweroffSequence::TSteps steps() {
        return {.publish =
                    [this] {
                        taken << "publish";
                        return hasState;
                    },
                .notify =
                    [this] {
                        taken << "notify";
                        return changed;
                    },
                .writeResumo = [this] { taken << "resumo"; }};
    }
};

class PoweroffSequenceTest : public ::testing::Test {
protected:
    PoweroffSequenceTest() {
        TimingConstants timing;
        timing.poweroffStep = std::chrono::milliseconds(20);
        Timing::set(timing);
    }
    QStringList logged;
    TProcRegLog3 log = [this](const QString& message, bool) { logged << message; };
};

}  // namespace

TEST_F(PoweroffSequenceTest, FlushRunsTheStepsTheMachineStateCallsFor) {
    const struct {
        bool hasState;
        bool changed;
        QStringList expected;
    } cases[] = {
        {false, true, {"publish"}},
        {true, false, {"publish", "notify"}},
        {true, true, {"publish", "notify", "resumo"}},
    };
    for (const auto& c : cases) {
        StepLog steps{c.hasState, c.changed, {}};
        TPoweroffSequence sequence(steps.steps(), log);
        sequence.start();
        EXPECT_EQ(steps.taken, QStringList({"publish"}));  // the rest waits for the pauses
        sequence.flush();
        EXPECT_EQ(steps.taken, c.expected);
        sequence.flush();  // nothing is left to run twice
        EXPECT_EQ(steps.taken, c.expected);
    }
}

TEST_F(PoweroffSequenceTest, PausesEndOnTheEventLoop) {
    StepLog steps;
    TPoweroffSequence sequence(steps.steps(), log);
    sequence.start();
    EXPECT_EQ(steps.taken, QStringList({"publish"}));
    ASSERT_TRUE(SpinUntil([&] { return steps.taken.size() == 3; }));
    EXPECT_EQ(steps.taken, QStringList({"publish", "notify", "resumo"}));
}

// The link dropped again before the first record was complete: it completes first.
TEST_F(PoweroffSequenceTest, ASecondStartCompletesThePendingSequenceFirst) {
    StepLog steps;
    TPoweroffSequence sequence(steps.steps(), log);
    sequence.start();
    sequence.start();
    EXPECT_EQ(steps.taken, QStringList({"publish", "notify", "resumo", "publish"}));
    ASSERT_TRUE(SpinUntil([&] { return steps.taken.size() == 6; }));
    EXPECT_EQ(steps.taken.mid(4), QStringList({"notify", "resumo"}));
}

// A step that fails after a pause is logged there and goes no further.
TEST_F(PoweroffSequenceTest, AFailingStepIsLoggedAtTheBoundary) {
    StepLog steps;
    TPoweroffSequence::TSteps failing = steps.steps();
    failing.notify = []() -> bool { throw std::runtime_error("no broker"); };
    TPoweroffSequence sequence(failing, log);
    sequence.start();
    ASSERT_TRUE(SpinUntil([&] { return !logged.isEmpty(); }));
    EXPECT_EQ(logged, QStringList({"[TAgentDataProcess.createPoweroffResumo] no broker"}));
    sequence.flush();
    EXPECT_EQ(steps.taken, QStringList({"publish"}));
}
