/*
 * Tests the simulated machine: seeded tag values that advance one tick at a time. snapshot reports
 * every generated tag. tick moves the state, hour meter and alarm forward and returns only the
 * tags that changed. valueOf reads any tag whatever its case, and for tags the machine does not
 * generate it keeps a drifting number of its own. Behaviour fixes the timing so each expectation
 * can be traced tick by tick.
 */
#include "shdr-sim/machine_values.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

// The fixed seed 7 makes the random parts repeat from run to run; alarmTicks defaults to 2.
TMachineBehaviour Behaviour(int stateTicks, int alarmEvery, int alarmTicks = 2) {
    TMachineBehaviour behaviour;
    behaviour.stateTicks = stateTicks;
    behaviour.alarmEveryTicks = alarmEvery;
    behaviour.alarmTicks = alarmTicks;
    behaviour.tickLength = std::chrono::milliseconds(36'000);  // a hundredth of an hour
    behaviour.seed = 7;
    return behaviour;
}

// Gives "<absent>" rather than an empty string, so a missing tag can be told apart from an empty
// value such as a cleared alarm.
QString ValueIn(const TTagValues& values, const QString& tag) {
    for (const TTagValue& value : values)
        if (value.first == tag) return value.second;
    return QStringLiteral("<absent>");
}

}  // namespace

// With stateTicks 3 the machine starts active and flips every three ticks: ticks 0–2 active, 3–5
// stopped, and so on. The spindle runs at 1050–1350 rpm when active and 0 when stopped.
TEST(TMachineValues, StateAlternatesAndTheOtherValuesFollowIt) {
    TMachineValues machine(TMachineTags(), Behaviour(3, 0));
    for (int tick = 0; tick < 12; ++tick) {
        // For example, tick 4 gives 4/3 = 1, which is odd, so the machine is stopped.
        const bool active = (tick / 3) % 2 == 0;
        const TTagValues values = machine.snapshot();
        SCOPED_TRACE(tick);
        EXPECT_EQ(machine.isActive(), active);
        EXPECT_EQ(ValueIn(values, "execution"), active ? "ACTIVE" : "STOPPED");
        EXPECT_EQ(ValueIn(values, "H1"), active ? "1" : "0");
        const int rpm = ValueIn(values, "SPINDLE").toInt();
        if (active) {
            EXPECT_GE(rpm, 1050);
            EXPECT_LE(rpm, 1350);
        } else {
            EXPECT_EQ(rpm, 0);
        }
        machine.tick();
    }
}

// Each active tick adds tickLength, here 36 000 ms or 0.01 h. With stateTicks 2, ticks 0–1 are
// active, 2–3 stopped and 4–5 active, so the value read before each tick rises by 0.01 after ticks
// 0, 1 and 4.
TEST(TMachineValues, HourMeterCountsOnlyActiveTicks) {
    TMachineValues machine(TMachineTags(), Behaviour(2, 0));
    QStringList hours;
    for (int tick = 0; tick < 6; ++tick) {
        hours << ValueIn(machine.snapshot(), "HORIMETRO");
        machine.tick();
    }
    EXPECT_EQ(hours, QStringList({"1523.5000", "1523.5100", "1523.5200", "1523.5200", "1523.5200", "1523.5300"}));
}

// With alarmEvery 4 and alarmTicks 2 an alarm is up at ticks 4–5 and 8–9 and empty otherwise. The
// second raise carries a different alarm from the first.
TEST(TMachineValues, AlarmsComeEverySoManyTicksAndAreCleared) {
    TMachineValues machine(TMachineTags(), Behaviour(0, 4, 2));
    QStringList alarms;
    for (int tick = 0; tick <= 9; ++tick) {
        alarms << ValueIn(machine.snapshot(), "ALARME");
        machine.tick();
    }
    const QString first = QStringLiteral("FAULT - 1001 -  - Over temp");
    const QString second = QStringLiteral("WARNING - 2040 - LOW - Coolant level low");
    EXPECT_EQ(alarms, QStringList({"", "", "", "", first, first, "", "", second, second}));
}

// alarmTicks 5 is longer than alarmEvery 2, yet each alarm lasts a single tick and the next still
// comes on schedule at tick 4, so an empty value separates the two.
TEST(TMachineValues, AnAlarmIsClearedBeforeTheNextEvenWhenTheyComeOften) {
    TMachineValues machine(TMachineTags(), Behaviour(0, 2, 5));
    QStringList alarms;
    for (int tick = 0; tick <= 5; ++tick) {
        alarms << ValueIn(machine.snapshot(), "ALARME");
        machine.tick();
    }
    EXPECT_EQ(alarms.mid(2),
              QStringList({"FAULT - 1001 -  - Over temp", "", "WARNING - 2040 - LOW - Coolant level low", ""}));
}

// With stateTicks 1 the first tick stops the machine. Execution, H1 and the spindle change, the
// hour meter counts the active tick just left, and the unchanged alarm is left out.
TEST(TMachineValues, TickReportsExactlyTheChangedTags) {
    TMachineValues machine(TMachineTags(), Behaviour(1, 0));
    const TTagValues stopping = machine.tick();  // active -> stopped
    EXPECT_EQ(ValueIn(stopping, "execution"), "STOPPED");
    EXPECT_EQ(ValueIn(stopping, "H1"), "0");
    EXPECT_EQ(ValueIn(stopping, "SPINDLE"), "0");
    EXPECT_EQ(ValueIn(stopping, "HORIMETRO"), "1523.5100");
    EXPECT_EQ(ValueIn(stopping, "ALARME"), "<absent>");

    TMachineValues still(TMachineTags(), Behaviour(100, 0));
    for (int tick = 0; tick < 100; ++tick) still.tick();  // now stopped for 100 ticks
    still.valueOf(QStringLiteral("TEMP"));                // a polled tag is not one of the generated ones
    // The 101st tick keeps the machine stopped, so no generated tag changes. Reading TEMP just
    // before must not add it to the result.
    EXPECT_TRUE(still.tick().isEmpty());
}

// The names map in order to execution, state, spindle speed, hour meter and alarm, and snapshot
// reports them in that same order.
TEST(TMachineValues, ConfiguredTagNamesAreUsedAndLookUpsIgnoreCase) {
    const TMachineTags tags{"Exec", "State", "S1speed", "Hours", "Alarm"};
    TMachineValues machine(tags, Behaviour(0, 0));
    const TTagValues values = machine.snapshot();
    QStringList names;
    for (const TTagValue& value : values) names << value.first;
    EXPECT_EQ(names, QStringList({"Exec", "State", "S1speed", "Hours", "Alarm"}));
    // Lookups match the configured name in any case.
    EXPECT_EQ(machine.valueOf("STATE"), "1");
    EXPECT_EQ(machine.valueOf("exec"), "ACTIVE");
    EXPECT_EQ(machine.valueOf("hours"), "1523.5000");
}

// TEMP starts within 100–1000 and reads the same until the next tick. Each tick moves it by at
// most about 5% of its previous value, and it must move at least once in 20 ticks.
TEST(TMachineValues, OtherTagsHaveTheirOwnWanderingNumbers) {
    TMachineValues machine(TMachineTags(), Behaviour(0, 0));
    const double temp = machine.valueOf("TEMP").toDouble();
    EXPECT_GE(temp, 100);
    EXPECT_LT(temp, 1000);
    EXPECT_EQ(machine.valueOf("temp"), machine.valueOf("TEMP"));  // stable between ticks

    bool moved = false;
    double previous = temp;
    for (int tick = 0; tick < 20; ++tick) {
        machine.tick();
        const double now = machine.valueOf("TEMP").toDouble();
        EXPECT_NEAR(now, previous, previous * 0.051);
        moved = moved || now != previous;
        previous = now;
    }
    EXPECT_TRUE(moved);
}

// Two machines with the same behaviour and seed must report equal changes, and equal numbers for a
// tag neither generates, at every tick.
TEST(TMachineValues, TheSameSeedGivesTheSameMachine) {
    TMachineValues a(TMachineTags(), Behaviour(5, 3));
    TMachineValues b(TMachineTags(), Behaviour(5, 3));
    for (int tick = 0; tick < 30; ++tick) {
        EXPECT_EQ(a.tick(), b.tick());
        EXPECT_EQ(a.valueOf("X"), b.valueOf("X"));
    }
}
