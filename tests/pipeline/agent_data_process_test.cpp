/*
 * Drives the agent data process through the shared DataProcessTest fixture. load() installs a rule
 * document and feed() hands the process tag and value pairs; the recording publisher and the
 * logged list show what came out. The cases follow a value from its tag to a rule, through the
 * rule's script and its triggered dependants, to publications and to summaries written at a tick
 * or at power-off. Rules can also arrive as text and be cached for the next start, and last known
 * values can seed them. One case swaps in a publisher that checks, from another thread, when the
 * rules mutex is held.
 */
#include "pipeline/agent_data_process.h"

#include "summaries/files.h"
#include "support/data_process_fixture.h"
#include "support/frozen_clock.h"
#include "util/text.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The value a rule takes, and sends after its name, when its script will not compile. It also
// closes the second error report, which lists the value stored by the first failure.
const QString ErrorValue = "ERRO no script. Verificar tabela TErro.";

// Notes, from a thread of its own, whether the data process's rules mutex is free when a
// publication is made and when a batch of publications is released (where the socket write is).
class LockProbingPublisher : public RecordingPublisher {
public:
    // Must come before the first publication, because lockFree reads the mutex through this
    // pointer and the pointer starts null.
    void probe(TAgentDataProcess::TRegrasLock& lock) { FLock = &lock; }

    // The lock state is sampled before forwarding, so the base class still records the publication
    // for published().
    quint16 Publish(const QString& topic, const QString& payload, TmqttQoS qos, bool retain) override {
        FFreeAtPublish << lockFree();
        return RecordingPublisher::Publish(topic, payload, qos, retain);
    }
    // Holds can nest, so FHeld counts them and only the release that brings it back to zero is
    // noted: hold, hold, release, release leaves one entry.
    void HoldPublications() override { ++FHeld; }
    void ReleasePublications() override {
        if (--FHeld == 0) FFreeAtRelease << lockFree();
    }

    QList<bool> FFreeAtPublish;
    QList<bool> FFreeAtRelease;

private:
    bool lockFree() const {
        bool free = false;
        // The try runs on a new thread because the thread calling Publish may itself hold the
        // mutex, and a try from that thread would not show it as taken. join keeps the captured
        // free alive until it has been written.
        std::thread([&] {
            free = FLock->try_lock();
            if (free) FLock->unlock();
        }).join();
        return free;
    }

    TAgentDataProcess::TRegrasLock* FLock = nullptr;
    int FHeld = 0;
};

}  // namespace

// With no rule loaded, a tag the process has not seen gets no rule of its own, unlike the next
// case.
TEST_F(DataProcessTest, EmptyRuleSetDropsMachineData) {
    feed("execution|ACTIVE");
    EXPECT_TRUE(process().regras().dict().empty());
    EXPECT_TRUE(publisher.published().isEmpty());
}

TEST_F(DataProcessTest, UnknownTagsGetARuleThatIsFoundAgain) {
    load({RuleObject("H1")});
    feed("_Spindle Speed|1200");
    feed("_Spindle Speed|1200");  // a repeated value: not published again
    // The rule is keyed by the tag upper-cased, with its space as an underscore and the leading
    // underscore gone. OriginalName keeps the underscore and the case, and it is what goes out in
    // the payload.
    TRegra& created = rule("SPINDLE_SPEED");
    EXPECT_EQ(created.OriginalName(), "_Spindle_Speed");
    // These are the defaults of a created rule; EnvioValoresRepetidos false is why the second 1200
    // was not published.
    EXPECT_EQ(created.IntervaloMinimo, 2000);
    EXPECT_FALSE(created.EnvioValoresRepetidos);
    EXPECT_FALSE(created.GerarNovoRegistro());
    EXPECT_TRUE(process().regras().withRefList().size() == 0);
    const QList<RecordingPublisher::Publication> expected = {
        {"/IoT/" + serial() + "/DADOS", "_Spindle_Speed|1200", false}};
    EXPECT_EQ(publisher.published(), expected);
    // Error lines carry a "!", as the rules-parsing error in RulesFromMqtt shows, so none may
    // appear here.
    EXPECT_TRUE(logged.filter("!").isEmpty()) << logged.join('\n').toStdString();

    feed("alarme|E1");  // a tag named like a kind gets that kind
    EXPECT_EQ(topics(), QStringList({"DADOS", "ALARME", "DADOS"}));
}

// An entry is NAME=VALUE split at its first "=": a tag holding one gives the rest, trimmed,
// to the rule named by what comes before it.
TEST_F(DataProcessTest, ATagHoldingAnEqualsSignSplitsAtIt) {
    load({RuleObject("A")});
    feed("A=\tB|x");
    // The tag "A=\tB" with value x makes the entry "A=\tB=x". Split at its first "=", it gives
    // rule A the rest, "\tB=x", trimmed to "B=x". Likewise " =y" trims to "=y", because only the
    // first "=" splits.
    EXPECT_EQ(rule("A").Valor().atualBruto(), "B=x");
    feed("A= |y");
    EXPECT_EQ(rule("A").Valor().atualBruto(), "=y");
}

TEST_F(DataProcessTest, UnavailableIsIgnoredWithItsDependants) {
    load({RuleObject("A"), RuleObject("B", {{"Gatilhos", Triggers({"A"})}, {"Script", "Result := 'seen'"}})});
    // B is triggered by A, yet A's value stays empty, B's script does not run and nothing is
    // published. The later A|1 shows that B was only held back.
    feed("A|UNAVAILABLE");
    EXPECT_EQ(rule("A").Valor().atualBruto(), "");
    EXPECT_EQ(rule("B").Valor().atualBruto(), "");
    EXPECT_TRUE(publisher.published().isEmpty());
    feed("A|1");
    EXPECT_EQ(rule("B").Valor().atualBruto(), "seen");
}

TEST_F(DataProcessTest, DependantsStopAfterTenLevels) {
    // Each R(i) is triggered by R(i-1), making a chain of eleven rules. A triggered rule's
    // _VALORATUAL is its own value, still empty here, so every dependant that is evaluated yields
    // "+".
    QJsonArray rules = {RuleObject("R0", {{"Script", "Result := _VALORATUAL + '+'"}})};
    for (int i = 1; i <= 10; ++i)
        rules.append(RuleObject(QString("R%1").arg(i), {{"Gatilhos", Triggers({qPrintable(QString("R%1").arg(i - 1))})},
                                                        {"Script", "Result := _VALORATUAL + '+'"}}));
    load(rules);
    feed("R0|x");
    EXPECT_EQ(rule("R0").Valor().atualBruto(), "x+");
    EXPECT_EQ(rule("R9").Valor().atualBruto(), "+");  // the tenth rule evaluated
    EXPECT_EQ(rule("R10").Valor().atualBruto(), "");  // the eleventh is not
}

TEST_F(DataProcessTest, ScriptsReadRuleConstantsAndTheIncomingValue) {
    load({RuleObject("_TEMP"),
          RuleObject("CALC",
                     {{"Gatilhos", Triggers({"TEMP"})},
                      {"Script", "begin\n  Result := StringToDouble(TEMP) * 2 + StringToDouble(_VALORATUAL);\nend."}}),
          RuleObject("LABEL", {{"Script", "Result := 'L' + _VALORATUAL"}})});
    // CALC first runs with TEMP empty, which is read as 0: 0 * 2 + 0.25 gives "0,25". TEMP's 10.5
    // then triggers it again: 10.5 * 2 + 0.25 = 21.25, written "21,25". The tag TEMP reaches the
    // rule loaded as _TEMP, and LABEL's " x " arrives trimmed.
    feed("CALC|0.25|TEMP|10.5|LABEL| x ");
    // 0.25 first (TEMP still empty), then re-evaluated after TEMP with its own value "0,25".
    EXPECT_EQ(rule("CALC").Valor().atualBruto(), "21,25");
    EXPECT_EQ(rule("LABEL").Valor().atualBruto(), "Lx");
}

TEST_F(DataProcessTest, ScriptThatDoesNotCompilePublishesTheReportEveryTime) {
    // Two feeds make two failed compilations, and each one gets its own report on the ERRO topic.
    load({RuleObject("X", {{"Script", "begin\n  Result := y;\nend"}, {"EnvioValoresRepetidos", true}})});
    feed("X|7");
    feed("X|8");
    EXPECT_EQ(rule("X").Valor().atualBruto(), ErrorValue);
    const auto reports = publisher.published();
    QStringList erro;
    for (const auto& publication : reports)
        if (publication.topic.endsWith("/ERRO")) erro << publication.payload;
    ASSERT_EQ(erro.size(), 2);
    // (2:13) is the place of y: the second script line, after two spaces and "Result := ". The
    // report's lines end in CRLF, and so do the script lines it quotes.
    EXPECT_TRUE(erro[0].startsWith("SERIAL: " + serial() +
                                   "\r\nPROTOCOLO: MTConnect\r\nVERSÃO MELTRIX: 1.0.0\r\n\r\n"
                                   "ERRO: [Error] (2:13): Undeclared identifier: 'y'\r\n\r\nREGRA: X\r\n"))
        << erro[0].toStdString();
    // The report shows the values before the failed evaluation stored its own.
    EXPECT_TRUE(
        erro[0].endsWith("VALOR: \r\n\r\nINICIO SCRIPT:\r\nbegin\r\n  Result := y;\r\nend\r\n"
                         "TERMINO SCRIPT\r\n\r\nVARIAVEIS/VALOR:\r\nX = \r\n"))
        << erro[0].toStdString();
    EXPECT_TRUE(erro[1].endsWith("VARIAVEIS/VALOR:\r\nX = " + ErrorValue + "\r\n")) << erro[1].toStdString();
    EXPECT_EQ(publisher.published().last().payload, "X|" + ErrorValue);
    EXPECT_EQ(logged.filter("Compilation error").size(), 2);
}

TEST_F(DataProcessTest, RuntimeErrorKeepsTheIncomingValue) {
    load({RuleObject("X", {{"Script", "Result := 1 div 0"}})});
    feed("X|7");
    // The script failed at run time, so the rule keeps the fed 7, and the process logs the rule
    // and the value once.
    EXPECT_EQ(rule("X").Valor().atualBruto(), "7");
    ASSERT_EQ(logged.filter("Catastrophic error").size(), 1);
    EXPECT_TRUE(logged.filter("Catastrophic error")[0].endsWith(". Regra X valor: 7"));
}

// A chunk's publications are made under the rules mutex and written once it is free, so that
// a slow socket holds up neither the tick nor the spokesman.
TEST_F(DataProcessTest, TheBatchOfPublicationsIsReleasedAfterTheRulesMutex) {
    LockProbingPublisher probing;
    TMTConnectAgent probed(
        maquina, [this](const QString& message, bool) { logged << message; }, probing, resumos);
    probing.probe(probed.regrasLock());
    probed.setRegras(RulesDocument({RuleObject("A"), RuleObject("B")}));
    // One record with two tag pairs is one chunk. Both publications are made while the mutex is
    // held, and the single outermost release comes after it is free.
    probed.run("2024-06-24T10:11:12.123Z|A|1|B|2\r\n");
    EXPECT_EQ(probing.published().size(), 2);
    EXPECT_EQ(probing.FFreeAtPublish, QList<bool>({false, false}));
    EXPECT_EQ(probing.FFreeAtRelease, QList<bool>({true}));
}

TEST_F(DataProcessTest, ReferencedChangeWritesASummaryAtTheNextTick) {
    load({RuleObject("H1", {{"IdTagReferencia", "1"}, {"GerarNovoRegistro", true}}),
          RuleObject("SPINDLE", {{"IdTagReferencia", "2"}, {"GerarNovoRegistro", false}})});
    feed("H1|1|SPINDLE|1200");
    EXPECT_EQ(resumos.amountOfLotes(), 0);  // not before the tick
    process().start();
    // The batch is in the cache before the same tick posts the rules: wait for both.
    ASSERT_TRUE(SpinUntil([&] { return resumos.amountOfLotes() == 1 && !rule("H1").Valor().alterou(); }));
    const QStringList lines = TResumo(resumos.get()).lines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("|H1|1|ACTIVE|0|1|POWER_OFF")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("|SPINDLE|2|1200|0|0|")) << lines[1].toStdString();
    EXPECT_FALSE(rule("H1").Valor().alterou());  // posted with the summary
}

TEST_F(DataProcessTest, PoweroffPublishesNotifiesAndWritesASummaryLater) {
    load({RuleObject("H1", {{"IdTagReferencia", "1"}, {"GerarNovoRegistro", true}, {"EnvioValoresRepetidos", true}})});
    feed("H1|1");
    // createResumoIfFlagged writes the lot straight away, and takePublished empties the list so
    // that topics() sees only the power-off publications.
    process().createResumoIfFlagged();
    ASSERT_EQ(resumos.amountOfLotes(), 1);
    publisher.takePublished();

    // The first step publishes H1 as -1 together with its time. The summary follows the sequence's
    // pauses, hence the wait.
    process().createPoweroffResumo();
    EXPECT_EQ(topics().mid(0, 2), QStringList({"H1", "H1DATAHORA"}));
    EXPECT_EQ(publisher.published().first().payload, "-1");
    ASSERT_TRUE(SpinUntil([&] { return resumos.queryLast()->lines().first().contains("|POWER_OFF|"); }));
    EXPECT_FALSE(rule("H1").Valor().alterou());
}

TEST_F(DataProcessTest, PendingPoweroffIsCompletedWhenTheProcessEnds) {
    load({RuleObject("H1", {{"IdTagReferencia", "1"}, {"GerarNovoRegistro", true}})});
    feed("H1|1");
    process().createPoweroffResumo();
    // Destroying the process completes the pending power-off sequence, so its summary exists
    // without any wait.
    dataProcess.reset();
    ASSERT_TRUE(resumos.queryLast().has_value());
    EXPECT_TRUE(resumos.queryLast()->lines().first().contains("|H1|1|POWER_OFF|"));
}

TEST_F(DataProcessTest, RulesFromMqttAreCachedAndLoadedAtTheNextStart) {
    const QString document = RulesDocument({RuleObject("H1")});
    // The cache file holds the document as given; the trim lets the padding differ.
    process().setRegras("  " + document + "\n");
    EXPECT_EQ(text::Trim(TFiles::readRegrasFile(serial())), document);
    // Text that does not parse is logged once and, as the restart shows, leaves the cached rules
    // in place.
    process().setRegras("{broken");
    EXPECT_EQ(logged.filter("! Erro ao preencher regras: ").size(), 1);

    // After the reset, process() gives a new process, which loads H1 from the cache file with the
    // machine serial.
    dataProcess.reset();
    EXPECT_NE(process().regras().find("H1"), nullptr);
    EXPECT_EQ(process().regras().find("H1")->maquinaSerial(), serial());
}

TEST_F(DataProcessTest, LastValuesSeedRulesUnlessANewerSummaryExists) {
    load({RuleObject("H1", {{"IdTagReferencia", "1"}, {"GerarNovoRegistro", true}}), RuleObject("TEMP")});
    process().setLastValuesRegras(R"([{"regra":"H1","valor":"STOP","datahora":"2024-06-24T09:00:00Z"},
                                      {"regra":"TEMP","valor":"20","datahora":"2024-06-24T09:00:00Z"},
                                      {"regra":"temp","valor":"99","datahora":"2024-06-24T09:00:00Z"}])",
                                  std::nullopt);
    // H1 stores STOP as 0, and the 1 it holds prints as ACTIVE in summaries. Seeding takes the
    // given time, marks no change and publishes nothing. The lower-case "temp" entry leaves TEMP
    // at 20.
    EXPECT_EQ(rule("H1").Valor().atualBruto(), "0");
    EXPECT_EQ(rule("H1").Valor().timestamp(), QDateTime(QDate(2024, 6, 24), QTime(9, 0), QTimeZone::utc()));
    EXPECT_FALSE(rule("H1").Valor().alterou());
    EXPECT_EQ(rule("TEMP").Valor().atualBruto(), "20");
    EXPECT_TRUE(publisher.published().isEmpty());

    TResumo newer;
    newer.add(serial() + "|2024-06-24T10:00:00.000-03:00|H1|1|ACTIVE|5|1|STOP");
    // The summary's 10:00 at -03:00 is 13:00 UTC, later than the entry's 09:00 UTC, so H1 takes
    // the summary's ACTIVE, stored as 1.
    process().setLastValuesRegras(R"([{"regra":"H1","valor":"STOP","datahora":"2024-06-24T09:00:00Z"}])", newer);
    EXPECT_EQ(rule("H1").Valor().atualBruto(), "1");

    TResumo another;
    another.add(serial() + "|2024-06-24T11:00:00.000-03:00|H1|1|STOP|5|1|ACTIVE");
    process().setLastValuesFromResumo(another);  // seeded once only
    EXPECT_EQ(rule("H1").Valor().atualBruto(), "1");
}
