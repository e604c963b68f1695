// A rule script that runs past its CPU bound ends with the limit's runtime error, as one that
// runs past the statement budget does, and the machine's next values are handled as usual.
#include "support/data_process_fixture.h"
#include "util/timing.h"

#include <gtest/gtest.h>

TEST_F(DataProcessTest, AScriptPastItsTimeBoundEndsAndTheNextValueIsHandled) {
    TimingConstants timing = Timing::get();
    timing.scriptRunCpu = std::chrono::milliseconds(1);
    Timing::set(timing);
    load({RuleObject("A"), RuleObject("LOOP", {{"Gatilhos", Triggers({"A"})}, {"Script", "while True do ;"}}),
          RuleObject("LABEL", {{"Script", "Result := 'L' + _VALORATUAL"}})});
    feed("A|1|LABEL|x");
    feed("A|2|LABEL|y");
    const QStringList ended = logged.filter("Catastrophic error: [Runtime error]");
    ASSERT_EQ(ended.size(), 2) << logged.join('\n').toStdString();
    EXPECT_TRUE(ended[0].contains("Time budget exceeded: more than 1 ms of CPU")) << ended[0].toStdString();
    EXPECT_TRUE(ended[0].endsWith(". Regra LOOP valor: ")) << ended[0].toStdString();
    QStringList payloads;
    for (const auto& publication : publisher.published()) payloads << publication.payload;
    EXPECT_EQ(payloads, QStringList({"A|1", "LABEL|Lx", "A|2", "LABEL|Ly"}));
}
