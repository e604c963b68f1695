// Rule scripts that keep running into the script engine's limits are quarantined for their
// machine; the machine's other rules go on.
#include "pipeline/agent_data_process.h"

#include "support/data_process_fixture.h"
#include "util/timing.h"

#include <gtest/gtest.h>

namespace {

const QString Recursion = "function F(n: integer): integer; begin Result := F(n + 1) end;\nbegin Result := F(0) end.";

class ScriptQuarantineTest : public DataProcessTest {
protected:
    // X runs the script; Y has none and publishes every value.
    void loadRunaway(const QString& script, const QJsonArray& more = {}) {
        QJsonArray rules = {RuleObject("X", {{"Script", script}, {"EnvioValoresRepetidos", true}}),
                            RuleObject("Y", {{"EnvioValoresRepetidos", true}})};
        for (const QJsonValue& rule : more) rules.append(rule);
        load(rules);
    }

    // A fresh data process, as after a restart: nothing counted, nothing in quarantine.
    void restart() {
        dataProcess.reset();
        publisher.takePublished();
        logged.clear();
    }

    QStringList payloadsOn(const QString& leaf) const {
        QStringList payloads;
        for (const auto& publication : publisher.published())
            if (publication.topic.section('/', 3) == leaf) payloads << publication.payload;
        return payloads;
    }

    qsizetype runsThatFailed() const { return logged.filter("Catastrophic error").size(); }
};

}  // namespace

TEST_F(ScriptQuarantineTest, ARuleIsQuarantinedAfterConsecutiveRunsAtALimitAndTheOthersGoOn) {
    using std::chrono::hours, std::chrono::milliseconds;
    const struct {
        const char* limit;
        QString script;
        QString reason;
        milliseconds cpuBound;  // hours: a sanitized build needs far more than 5 ms for the statement budget
    } cases[] = {
        {"time", "while True do ;", "Time budget exceeded: more than 1 ms of CPU", milliseconds(1)},
        {"statements", "while True do ;", "Statement budget exceeded: more than 1000000 statements", hours(1)},
        {"recursion", Recursion, "Recursion too deep: more than 200 nested calls", hours(1)},
        {"memory", "var s: string; i: integer; begin s := 'x'; for i := 1 to 40 do s := s + s end", "String too long",
         hours(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        TimingConstants timing = Timing::get();
        timing.scriptRunCpu = c.cpuBound;
        Timing::set(timing);
        restart();
        loadRunaway(c.script);
        feed("X|1|Y|1");
        feed("X|2|Y|2");
        EXPECT_TRUE(process().quarantinedRules().isEmpty());
        feed("X|3|Y|3");
        EXPECT_EQ(process().quarantinedRules(), QStringList({"X"}));
        feed("X|4|Y|4");
        feed("X|5|Y|5");

        EXPECT_EQ(runsThatFailed(), 3);  // the script did not run again
        EXPECT_EQ(process().scriptCounts().runsStoppedAtALimit, 3u);
        EXPECT_EQ(process().scriptCounts().quarantined, QStringList({"X"}));
        EXPECT_EQ(rule("X").Valor().atualBruto(), "5");  // what a failed run gives
        EXPECT_EQ(payloadsOn("DADOS").filter("Y|"), QStringList({"Y|1", "Y|2", "Y|3", "Y|4", "Y|5"}));

        const QStringList notices = logged.filter("quarantined");
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices[0].startsWith("! ")) << notices[0].toStdString();
        EXPECT_TRUE(notices[0].contains("after 3 consecutive runs at a limit: [Runtime error]"))
            << notices[0].toStdString();
        EXPECT_TRUE(notices[0].contains(c.reason)) << notices[0].toStdString();
        EXPECT_TRUE(notices[0].endsWith(". Regra X")) << notices[0].toStdString();

        const QStringList reports = payloadsOn("ERRO");
        ASSERT_EQ(reports.size(), 1);
        EXPECT_TRUE(
            reports[0].contains("\r\nERRO: Script quarantined after 3 consecutive runs at a limit: "
                                "[Runtime error]"))
            << reports[0].toStdString();
        EXPECT_TRUE(reports[0].contains(c.reason)) << reports[0].toStdString();
        EXPECT_TRUE(reports[0].contains("\r\nREGRA: X\r\n")) << reports[0].toStdString();
    }
}

// Only runs that end at a limit one after the other count: a run that ends otherwise, well or
// with an ordinary error, starts the count again.
TEST_F(ScriptQuarantineTest, ARunWithinTheLimitsStartsTheCountAgain) {
    const QString script =
        "function F(n: integer): integer; begin Result := F(n + 1) end;\n"
        "begin if _VALORATUAL = 'runaway' then Result := F(0) else Result := 10 div StrToInt(_VALORATUAL) end.";
    const struct {
        QStringList values;
        QStringList quarantined;
    } cases[] = {
        {{"runaway", "runaway", "runaway"}, {"X"}},
        {{"runaway", "runaway", "2", "runaway", "runaway"}, {}},
        {{"runaway", "runaway", "0", "runaway", "runaway"}, {}},  // division by zero is no limit
        {{"runaway", "2", "runaway", "runaway", "runaway"}, {"X"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values.join(", ").toStdString());
        restart();
        loadRunaway(script);
        for (const QString& value : c.values) feed("X|" + value);
        EXPECT_EQ(process().quarantinedRules(), c.quarantined);
        EXPECT_EQ(logged.filter("quarantined").size(), c.quarantined.size());
    }
}

TEST_F(ScriptQuarantineTest, EachRuleIsCountedOnItsOwn) {
    loadRunaway(Recursion, {RuleObject("W", {{"Script", Recursion}})});
    feed("X|1|W|1");
    feed("X|2|W|2");
    EXPECT_TRUE(process().quarantinedRules().isEmpty());
    feed("X|3|W|3");
    EXPECT_EQ(process().quarantinedRules(), QStringList({"X", "W"}));
    EXPECT_EQ(payloadsOn("ERRO").size(), 2);
}

// The same document again changes nothing; a different one lifts the quarantine, and the
// script runs (and may be quarantined) again.
TEST_F(ScriptQuarantineTest, TheQuarantineLiftsWhenADifferentRuleSetArrives) {
    loadRunaway(Recursion);
    for (int run = 0; run < 3; ++run) feed("X|1");
    ASSERT_EQ(process().quarantinedRules(), QStringList({"X"}));

    loadRunaway(Recursion);
    feed("X|1");
    EXPECT_EQ(process().quarantinedRules(), QStringList({"X"}));
    EXPECT_EQ(runsThatFailed(), 3);

    loadRunaway(Recursion, {RuleObject("Z")});
    EXPECT_TRUE(process().quarantinedRules().isEmpty());
    feed("X|1");
    EXPECT_EQ(runsThatFailed(), 4);
    feed("X|1");
    feed("X|1");
    EXPECT_EQ(process().quarantinedRules(), QStringList({"X"}));
    EXPECT_EQ(logged.filter("quarantined").size(), 2);
    EXPECT_EQ(payloadsOn("ERRO").size(), 2);
}
