// One machine agent in-process against a real broker and a machine on loopback.
#include "agents/dm_agent.h"

#include "summaries/files.h"
#include "summaries/resumo_mem_cache.h"
#include "summaries/summary_fixtures.h"
#include "support/data_process_fixture.h"
#include "support/event_loop.h"
#include "support/fake_machine.h"
#include "support/mqtt_observer.h"
#include "support/mqtt_test_fixture.h"
#include "support/rule_fixtures.h"
#include "util/cipher.h"
#include "util/clock.h"
#include "util/date_time.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace {

// toHex gives a lower-case hex digest of the UTF-8 bytes, which is the form the acknowledgement
// tests below expect the agent to accept.
QString Sha1(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Each test runs one agent against the shared broker fixture and a FakeMachine listening on
// loopback. An observer records the publications that the tests check, and the log and status
// sinks are collected into logged and statuses.
class TDMAgentTest : public MqttBrokerTest {
protected:
    void SetUp() override {
        MqttBrokerTest::SetUp();
        // Timing values are global, so they are set here before any agent is built, and some tests
        // change them again before calling startAgent.
        TimingConstants timing = Timing::get();
        timing.machineConnectDelay = std::chrono::milliseconds(50);
        timing.reconnectSecond = std::chrono::milliseconds(20);
        timing.sendResumos = std::chrono::milliseconds(100);
        timing.startTimeout = std::chrono::milliseconds(300);
        timing.resumoAckWait = std::chrono::milliseconds(400);
        timing.resumoAckWaitPerRetry = std::chrono::milliseconds(100);
        timing.lastValuesPause = std::chrono::milliseconds(50);
        timing.dataProcessTick = std::chrono::milliseconds(50);
        timing.poweroffStep = std::chrono::milliseconds(50);
        Timing::set(timing);
        // The observer is subscribed before the agent exists, so nothing the agent publishes while
        // starting is missed.
        observer = std::make_unique<MqttObserver>(broker);
        ASSERT_TRUE(observer->waitUntilSubscribed());
        maquina.setSerial(serial);
        maquina.setNome("Lathe 1");
        maquina.setEndereco("127.0.0.1");
        maquina.setPorta(machine.port());
        maquina.setProtocolo("MTConnect");
        maquina.setIDFabricante("F1");
        maquina.setIDLinha("L1");
        maquina.setIDModelo(model);
    }
    void TearDown() override {
        agent.reset();
        // Lines and statuses the agent queued to the main thread reach this fixture now.
        QCoreApplication::sendPostedEvents();
        MqttBrokerTest::TearDown();
    }

    TDMAgent& startAgent() {
        // The log sink ignores its third argument, and statuses records the machine's TelnetStatus
        // on every change.
        TAgentEnvironment environment;
        environment.log = [this](const QString& logSerial, const QString& message, bool) {
            logged << logSerial + ": " + message;
        };
        environment.statusChanged = [this](const TMaquina& record) { statuses << record.TelnetStatus(); };
        environment.clientName = [] { return QStringLiteral("meltrix_TESTPC"); };
        environment.broker = {broker.host(), {}, {}, broker.port(), false};
        environment.plainRequests = plainRequests;
        agent = std::make_unique<TDMAgent>(maquina, environment);
        return *agent;
    }
    // For example, topic("H1") gives /IoT/<serial>/H1. last takes the newest message and needs at
    // least one, so every caller waits for the topic first.
    QString topic(const char* leaf) const { return "/IoT/" + serial + "/" + leaf; }
    bool waitFor(const char* leaf) const { return observer->waitForMessageOn(topic(leaf)); }
    QString last(const char* leaf) const { return observer->messagesOn(topic(leaf)).last().payload; }
    bool loggedLine(const QString& part) const { return !logged.filter(part).isEmpty(); }
    // The rules are published retained, which is why the agent still receives them although every
    // test here calls this before startAgent.
    void publishRules(const QJsonArray& rules) {
        observer->publish("/MODELO/" + model + "/REGRAS", RulesDocument(rules), true);
    }
    // Answers the last-values request so that data processing starts at once.
    void answerLastValues() {
        ASSERT_TRUE(waitFor("LAST_VALUES/GET"));
        observer->publish(topic("LAST_VALUES"), "[]");
        // This log line marks the start of the machine; the tests send machine lines only after
        // it.
        ASSERT_TRUE(SpinUntil([&] { return loggedLine("starting machine 'Lathe 1'..."); }));
    }

    // The upper-cased test name, for example SN_ANSWERSTHECLOUDSQUESTIONS. Because it differs per
    // test, retained topics and summary files on disk stay apart between tests.
    const QString serial =
        QString("SN_%1").arg(::testing::UnitTest::GetInstance()->current_test_info()->name()).toUpper();
    const QString model = "MOD_" + serial;
    bool plainRequests = false;
    FakeMachine machine;
    TMaquina maquina;
    std::unique_ptr<MqttObserver> observer;
    std::unique_ptr<TDMAgent> agent;
    QStringList logged;
    QStringList statuses;
};

}  // namespace

TEST_F(TDMAgentTest, MachineLinkAndCloudLinkOfAnAdapter) {
    // H1 carries IdTagReferencia 1 together with GerarNovoRegistro and EnvioValoresRepetidos,
    // while SPINDLE has no options.
    publishRules(
        {RuleObject("H1", {{"IdTagReferencia", "1"}, {"GerarNovoRegistro", true}, {"EnvioValoresRepetidos", true}}),
         RuleObject("SPINDLE")});
    startAgent();
    // The test waits for one complete line, and the equality then shows that this line is
    // everything the agent has sent to the machine so far.
    ASSERT_TRUE(SpinUntil([&] { return machine.received().contains("\r\n"); }));
    EXPECT_EQ(machine.received(), (cipher::TokenDoDia() + "\r\n").toLatin1());  // the token comes first

    // The wait takes an update message on either the serial's own topic or the shared one; the
    // checks below read VERSAO, FABRICANTE, MODELO and INFOv2, which must already have arrived by
    // then.
    ASSERT_TRUE(waitFor("SRV/UPDATE") || observer->waitForMessageOn("/IoT/SRV/UPDATE"));
    EXPECT_EQ(last("VERSAO"), "1.0.0");
    EXPECT_EQ(last("FABRICANTE"), "F1");
    EXPECT_EQ(last("MODELO"), model);
    // INFOv2 starts with name|protocol;address;, and the port that follows is not checked.
    EXPECT_TRUE(last("INFOv2").startsWith("Lathe 1|MTConnect;127.0.0.1;"));

    answerLastValues();
    // The rules reach disk once the agent has processed them, and machine lines are sent only
    // after that.
    ASSERT_TRUE(SpinUntil([&] { return !TFiles::readRegrasFile(serial).isEmpty(); }));

    // H1 with value 1 goes to the H1 topic, while the pair Spindle|1200 is matched to rule SPINDLE
    // and published on DADOS with the name upper-cased.
    machine.send("2024-06-24T10:11:12.123Z|H1|1|Spindle|1200\r\n");
    ASSERT_TRUE(waitFor("H1"));
    ASSERT_TRUE(SpinUntil([&] { return !observer->messagesOn(topic("DADOS")).isEmpty(); }));
    EXPECT_EQ(last("DADOS"), "SPINDLE|1200");
    EXPECT_TRUE(statuses.contains("Connected"));

    // Link loss: H1 powered off, then attempts after 10, 20, 30 "seconds".
    machine.close();
    // Both the listening socket and the open connection are gone, so every reconnection attempt is
    // refused.
    machine.dropConnection();
    // On its topic, H1's power-off appears as -1.
    ASSERT_TRUE(SpinUntil([&] { return last("H1") == "-1"; }));
    ASSERT_TRUE(SpinUntil([&] { return loggedLine("Trying to reconnect in 30 seconds"); }, 20'000));
    QStringList waits;
    // section(' ', -2, -2) takes the word before the last, so "Trying to reconnect in 30 seconds"
    // yields 30.
    for (const QString& line : logged.filter("Trying to reconnect in")) waits << line.section(' ', -2, -2);
    // The loss itself waits 10 s; then each refused attempt waits longer.
    EXPECT_EQ(waits.mid(0, 4), QStringList({"10", "10", "20", "30"}));
}

// A broker slower than the machine: the agent stops reading while its publications are
// pending and reads again once the broker has taken them; every value arrives, in order.
TEST_F(TDMAgentTest, AMachineWaitsForASlowBrokerAndLosesNothing) {
    publishRules({RuleObject("SPINDLE")});
    startAgent();
    answerLastValues();
    ASSERT_TRUE(SpinUntil([&] { return !TFiles::readRegrasFile(serial).isEmpty(); }));

    // While paused, the broker takes no publications, so the agent's outgoing data backs up.
    broker.setPaused(true);
    constexpr int Values = 30'000;  // more than the sockets' buffers hold on the way to the broker
    const QByteArray padding(100, 'x');
    QByteArray lines;
    for (int i = 0; i < Values; ++i)
        lines += "2024-06-24T10:11:12.123Z|Spindle|" + QByteArray::number(i) + padding + "\r\n";
    machine.send(lines);
    SpinFor(2'000);  // long enough for the agent to fill those buffers and stop reading
    broker.setPaused(false);

    ASSERT_TRUE(SpinUntil([&] { return observer->messagesOn(topic("DADOS")).size() >= Values; }, 20'000))
        << observer->messagesOn(topic("DADOS")).size();
    const auto published = observer->messagesOn(topic("DADOS"));
    // Exactly Values messages means none was dropped or duplicated, and the loop below checks the
    // order and content of each one.
    ASSERT_EQ(published.size(), Values);
    for (int i = 0; i < Values; ++i)
        ASSERT_EQ(published[i].payload, "SPINDLE|" + QString::number(i) + QString::fromLatin1(padding)) << i;
}

TEST_F(TDMAgentTest, SummariesAreDeliveredUntilAcknowledgedByTheirLowerCaseDigest) {
    {
        // Eleven numbered summaries are saved and persisted under this serial before the agent
        // exists; the cache's callback does nothing.
        TResumoMemCache earlier(serial, [](const QString&, bool) {});
        for (int n = 1; n <= 11; ++n) earlier.save(NumberedResumo(n, serial));
        earlier.persist();
    }
    startAgent();
    ASSERT_TRUE(waitFor("RESUMO"));
    const QString first = last("RESUMO");
    // The first batch holds summaries 1 to 10, and summary 11 waits for the next batch.
    EXPECT_EQ(NumbersIn(first), Range(1, 10));

    // The upper-case digest does not match and is logged as IGNORADO, so the batch stays pending.
    observer->publish(topic("RESUMOACK"), Sha1(first).toUpper());
    ASSERT_TRUE(SpinUntil([&] { return loggedLine("IGNORADO"); }));
    ASSERT_TRUE(SpinUntil([&] { return observer->messagesOn(topic("RESUMO")).size() >= 2; }));
    EXPECT_EQ(last("RESUMO"), first);  // re-sent after the wait

    // The lower-case digest acknowledges the batch, and the next one, holding summary 11 alone,
    // follows.
    observer->publish(topic("RESUMOACK"), Sha1(first));
    ASSERT_TRUE(SpinUntil([&] { return NumbersIn(last("RESUMO")) == QList<int>({11}); }));
    observer->publish(topic("RESUMOACK"), Sha1(last("RESUMO")));
    // Acknowledging the last batch brings amountOfLotes to zero.
    ASSERT_TRUE(SpinUntil([&] { return agent->resumos().amountOfLotes() == 0; }));
}

TEST_F(TDMAgentTest, ShutdownPersistsUnacknowledgedSummaries) {
    publishRules({RuleObject("H1", {{"IdTagReferencia", "1"}, {"GerarNovoRegistro", true}})});
    startAgent();
    answerLastValues();
    machine.send("2024-06-24T10:11:12.123Z|H1|1\r\n");
    // A batch now exists in memory but has not been persisted yet.
    ASSERT_TRUE(SpinUntil([&] { return agent->resumos().amountOfLotesInMemory() > 0; }));
    // Destroying the agent runs its shutdown, and the test expects the pending batch on disk
    // afterwards.
    agent.reset();

    // A fresh cache for the same serial reads what the shutdown left on disk.
    TResumoMemCache reopened(serial, [](const QString&, bool) {});
    EXPECT_GE(reopened.amountOfLotesInDisk(), 1u);
    const QString batch = reopened.get();
    // The H1 line with state ACTIVE is the one the machine line above produced.
    EXPECT_TRUE(batch.contains("|H1|1|ACTIVE|")) << batch.toStdString();
    EXPECT_TRUE(batch.contains("|H1|1|POWER_OFF|")) << batch.toStdString();  // the shutdown's power-off
}

TEST_F(TDMAgentTest, MachineDataArrivingWhileTheLastValuesWaitIsPendingOutlivesTheInitialisation) {
    TimingConstants timing = Timing::get();
    // The pause after the last values is 1 s, and the start time-out is far longer, so the start
    // can only come from the answer once the pause ends.
    timing.lastValuesPause = std::chrono::milliseconds(1000);
    timing.startTimeout = std::chrono::milliseconds(60'000);  // only the last values start the machine
    Timing::set(timing);
    publishRules({RuleObject("H1", {{"IdTagReferencia", "1"}, {"GerarNovoRegistro", true}})});
    startAgent();
    ASSERT_TRUE(waitFor("LAST_VALUES/GET"));
    ASSERT_TRUE(SpinUntil([&] { return machine.connected(); }));
    observer->publish(topic("LAST_VALUES"), "[]");
    // Messages are handled in order: once this one is answered, the wait has begun.
    observer->publish(topic("GETCLIENTNAME"), "");
    ASSERT_TRUE(waitFor("RESPONSE"));
    // The pause is still running, so the machine has not started.
    ASSERT_FALSE(loggedLine("starting machine"));
    // This line arrives while the pause is pending, before initialisation.
    machine.send("2024-06-24T10:11:12.123Z|H1|1\r\n");
    ASSERT_TRUE(SpinUntil([&] { return loggedLine("starting machine 'Lathe 1'..."); }));

    // Gives the state field of the first line of the newest summary, or an empty string when there
    // is no summary.
    const auto newestState = [&] {
        const std::optional<TResumo> newest = agent->resumos().queryLast();
        return newest ? TResumo::getRuleValue(newest->lines().first()) : QString();
    };
    // ACTIVE here and 1 on H1 show that the line sent during the pause was processed after
    // initialisation and not dropped.
    EXPECT_TRUE(SpinUntil([&] { return newestState() == "ACTIVE"; }, 2'000)) << newestState().toStdString();
    EXPECT_EQ(last("H1"), "1");
}

TEST_F(TDMAgentTest, MakersProtocolIsPolledEncipheredAndItsAnswerProcessed) {
    // Under this protocol the agent sends requests to the machine, as the enciphered GET checked
    // below shows.
    maquina.setProtocolo("BrelkProtocol");
    // Each rule names its parameter. The request asks for S2, without the leading underscore, but
    // the published name keeps it as _S2.
    publishRules({RuleObject("S1", {{"Protocolo", "BrelkProtocol"}, {"ProtocoloParametro", "P1"}}),
                  RuleObject("_S2", {{"Protocolo", "BrelkProtocol"}, {"ProtocoloParametro", "P2"}})});
    startAgent();
    answerLastValues();
    ASSERT_TRUE(SpinUntil([&] { return machine.received().contains("Brelk"); }));
    const QString received = QString::fromLatin1(machine.received());
    // Everything before "Brelk" is skipped, and the request is that line up to its CR LF.
    const QString request = received.mid(received.indexOf("Brelk")).section("\r\n", 0, 0);
    // Once deciphered, the request ends with GET followed by each rule's name and parameter, in
    // pairs.
    EXPECT_TRUE(cipher::DecriptarTexto(request).endsWith("|GET|S1|P1|S2|P2\r\n")) << request.toStdString();

    // The machine's answer is enciphered as one line, and it gives one DADOS message per name and
    // value pair.
    machine.send((cipher::EncriptarLinha("S1|42|S2|7") + "\r\n").toLatin1());
    ASSERT_TRUE(SpinUntil([&] { return observer->messagesOn(topic("DADOS")).size() >= 2; }));
    EXPECT_EQ(observer->messagesOn(topic("DADOS"))[0].payload, "S1|42");
    EXPECT_EQ(observer->messagesOn(topic("DADOS"))[1].payload, "_S2|7");
}

TEST_F(TDMAgentTest, MqttMachineNeverOpensTcpAndTakesDataInput) {
    // With protocol MQTT the values come in on the DATAINPUT topic, and the FakeMachine is never
    // connected to.
    maquina.setProtocolo("MQTT");
    publishRules({RuleObject("TEMP")});
    startAgent();
    answerLastValues();
    observer->publish(topic("DATAINPUT"), "TEMP|21.5");
    ASSERT_TRUE(waitFor("DADOS"));
    EXPECT_EQ(last("DADOS"), "TEMP|21.5");
    // Zero connections means the agent never opened TCP to the machine address.
    EXPECT_EQ(machine.connections(), 0);
}

TEST_F(TDMAgentTest, AnswersTheCloudsQuestions) {
    publishRules({RuleObject("H1", {{"IdTagReferencia", "1"}})});
    startAgent();
    answerLastValues();
    machine.send("2024-06-24T10:11:12.123Z|H1|1\r\n");
    ASSERT_TRUE(waitFor("H1"));

    // SUBSCRIBE carries reply-topic|time. With the current time the agent answers on that topic
    // with H1|serial|value.
    observer->publish(topic("SUBSCRIBE"), "client/" + serial + "|" + date_time::IsoWithOffset(Clock::now()));
    ASSERT_TRUE(observer->waitForMessageOn("client/" + serial));
    EXPECT_EQ(observer->messagesOn("client/" + serial).first().payload, "H1|" + serial + "|1");
    // A request stamped in 2020 gets no answer, as the check further down shows.
    observer->publish(topic("SUBSCRIBE"), "late/" + serial + "|2020-01-01T00:00:00Z");

    // The reference table maps tag 1 to State, and GET later answers on JSON with that entry plus
    // the serial and H1's current value, ACTIVE.
    observer->publish("/IoT/TABREFERENCIA", R"([{"tag":"1","name":"State","description":"Machine state","unit":""}])");
    // A lower-case name still finds rule H1, whose definition then appears on REGRAS.
    observer->publish(topic("GET_REGRA"), "h1");
    observer->publish(topic("CHANGELOG"), "H1");
    observer->publish(topic("GETCLIENTNAME"), "");
    observer->publish(topic("GET"), "");
    // GET was published last, so its answer on JSON means every earlier request has been handled.
    ASSERT_TRUE(waitFor("JSON"));
    EXPECT_TRUE(last("REGRAS").contains("\"Nome\":\"H1\""));
    const auto responses = observer->messagesOn(topic("RESPONSE"));
    // There are two responses, in the order they were requested: H1's change history, then the
    // client name from the environment.
    ASSERT_EQ(responses.size(), 2);
    EXPECT_TRUE(responses[0].payload.startsWith("Change History: H1\r\n"));
    EXPECT_EQ(responses[1].payload, "meltrix_TESTPC");
    EXPECT_TRUE(observer->messagesOn("late/" + serial).isEmpty());
    EXPECT_EQ(last("JSON"), "[{\"serial\":\"" + serial +
                                "\",\"tagid\":\"1\",\"name\":\"State\",\"description\":\"Machine state\",\"unit\":\"\","
                                "\"value\":\"ACTIVE\"}]");
}

TEST_F(TDMAgentTest, RawLinesAreForwardedWhileLogTelnetIsOn) {
    publishRules({RuleObject("H1")});
    startAgent();
    answerLastValues();
    observer->publish(topic("SET_PARAM"), "log_telnet:TRUE");  // lower case: no effect
    observer->publish(topic("SET_PARAM"), "LOG_TELNET:TRUE");
    ASSERT_TRUE(SpinUntil([&] { return agent->LogTelnet(); }));
    // Topic and text together exactly 125 characters: one space is added, also for the pipeline.
    const QString line = "2024-06-24T10:11:12.123Z|H1|1|X|" + QString(125 - topic("TELNET").size() - 34, u'y') + "\r\n";
    ASSERT_EQ(topic("TELNET").size() + line.size(), 125);
    machine.send(line.toLatin1());
    ASSERT_TRUE(waitFor("TELNET"));
    // The line arrives with its CR LF and one added space.
    EXPECT_EQ(last("TELNET"), line + " ");
    // The key has to be upper case, but the value off, in lower case, still turns forwarding off.
    observer->publish(topic("SET_PARAM"), "LOG_TELNET:off");
    ASSERT_TRUE(SpinUntil([&] { return !agent->LogTelnet(); }));
}

TEST_F(TDMAgentTest, AfterShutdownNothingIsLoggedButTheClosingLine) {
    startAgent();
    ASSERT_TRUE(SpinUntil([&] { return machine.connected(); }));
    agent->Shutdown();
    // A second Shutdown adds nothing, so the closing line is logged once.
    agent->Shutdown();
    // Log and status events already posted reach the fixture now, so the count below includes
    // them.
    QCoreApplication::sendPostedEvents();
    const qsizetype linesAtShutdown = logged.size();
    // Neither the machine data nor the dropped connection that follow the shutdown may add a log
    // line.
    machine.send("2024-06-24T10:11:12.123Z|H1|1\r\n");
    machine.dropConnection();
    SpinFor(300);
    EXPECT_EQ(logged.size(), linesAtShutdown);
    EXPECT_EQ(logged.filter("Machine shutdown procedure").size(), 1);
    // The last status reported after shutdown is empty.
    EXPECT_EQ(statuses.last(), "");
}

// TCP keeps no record boundaries: a record cut at any byte publishes its whole value, once.
TEST_F(TDMAgentTest, ARecordCutAtEveryBytePositionPublishesTheWholeValueOnce) {
    publishRules({RuleObject("SPINDLE")});
    startAgent();
    answerLastValues();
    ASSERT_TRUE(SpinUntil([&] { return machine.connected(); }));

    const QByteArray stamp = "2024-06-24T10:11:12.123Z|SPINDLE|";
    QStringList expected;
    // The stamp has 33 bytes and each line has 40, so cuts 1 to 39 fall at every position inside
    // the line, including between CR and LF. Every value 10000 + cut is distinct.
    for (qsizetype cut = 1; cut < stamp.size() + 7; ++cut) {
        const QByteArray value = QByteArray::number(10000 + cut);
        const QByteArray line = stamp + value + "\r\n";
        machine.send(line.first(cut));
        SpinFor(5);  // the agent reads the first part on its own
        machine.send(line.sliced(cut));
        expected << "SPINDLE|" + QString::fromLatin1(value);
        // Each value has to be published before the next line is sent, so a late or merged record
        // shows up at its own cut.
        ASSERT_TRUE(SpinUntil([&] { return observer->messagesOn(topic("DADOS")).size() >= expected.size(); }))
            << "cut at " << cut;
    }
    // This leaves time for any duplicate publication to arrive before the lists are compared.
    SpinFor(100);
    QStringList published;
    for (const MqttObserver::Message& message : observer->messagesOn(topic("DADOS"))) published << message.payload;
    // There is one message per cut, in order, each carrying the whole value.
    EXPECT_EQ(published, expected);
}

TEST_F(TDMAgentTest, TheStartTimeOutWaitsForTheLastValuesPauseSoTheMachineStartsOnce) {
    TimingConstants timing = Timing::get();
    timing.startTimeout = std::chrono::milliseconds(400);  // ends inside the pause
    timing.lastValuesPause = std::chrono::milliseconds(1000);
    Timing::set(timing);
    publishRules({RuleObject("H1", {{"IdTagReferencia", "1"}})});
    startAgent();
    ASSERT_TRUE(waitFor("LAST_VALUES/GET"));
    observer->publish(topic("LAST_VALUES"), "[]");
    observer->publish(topic("LAST_VALUES"), "[]");  // a second answer during the pause adds nothing
    ASSERT_TRUE(SpinUntil([&] { return loggedLine("starting machine 'Lathe 1'..."); }));
    // This is long enough for a second start, from either the time-out or the second answer, to be
    // logged, yet only one start appears.
    SpinFor(500);
    EXPECT_EQ(logged.filter("starting machine").size(), 1) << logged.join("\n").toStdString();
}

// The newest batch file is damaged: the agent keeps running, seeds its rules from the newest
// summary it can read, and still offers the damaged file to the cloud as it is.
TEST_F(TDMAgentTest, ADamagedNewestBatchFileNeitherStopsTheAgentNorSpoilsTheSeeding) {
    {
        // An intact summary on disk says H1 is ACTIVE.
        TResumoMemCache earlier(serial, [](const QString&, bool) {});
        TResumo active;
        active.add(serial + "|2024-06-24T10:00:00.000-03:00|H1|1|ACTIVE|60|1|STOP");
        earlier.save(active);
        earlier.persist();
    }
    // The damaged text is a line that stops after the tag, then a blank line and ***.
    const QString damagedText = serial + "|2024-06-24T11:00:00.000-03:00|H1|1\r\n\r\n***\r\n";
    // It is written as batch index 1 for this serial, next to the batch persisted above.
    TFiles::writeTo(TPaths::combine(TPaths::resumo(), TFiles::resumo(serial, 1)), damagedText);
    publishRules({RuleObject("H1", {{"IdTagReferencia", "1"}})});
    startAgent();
    answerLastValues();

    observer->publish("/IoT/TABREFERENCIA", R"([{"tag":"1","name":"State","description":"","unit":""}])");
    observer->publish(topic("GET"), "");
    ASSERT_TRUE(waitFor("JSON"));
    // The seeding passed over the damaged summary and took ACTIVE from the readable one.
    EXPECT_TRUE(last("JSON").contains("\"value\":\"ACTIVE\"")) << last("JSON").toStdString();

    ASSERT_TRUE(waitFor("RESUMO"));
    // Acknowledging the first batch offered lets the next one be sent.
    observer->publish(topic("RESUMOACK"), Sha1(last("RESUMO")));
    ASSERT_TRUE(SpinUntil([&] { return observer->messagesOn(topic("RESUMO")).size() >= 2; }));
    // The damaged file is offered byte for byte as the second batch.
    EXPECT_EQ(observer->messagesOn(topic("RESUMO"))[1].payload, damagedText);

    machine.send("2024-06-24T10:11:12.123Z|H1|0\r\n");
    // Machine values still flow after the damaged file.
    ASSERT_TRUE(SpinUntil([&] { return last("H1") == "0"; }));
}

// The broker goes away for longer than a reconnection step and comes back on its port:
// the agent reconnects and delivers the summaries made meanwhile; then the adapter restarts
// and the agent reconnects to it within its back-off.
TEST_F(TDMAgentTest, SummariesMadeDuringABrokerOutageAreDeliveredAfterItAndAnAdapterRestartIsSurvived) {
    publishRules({RuleObject("H1", {{"IdTagReferencia", "1"}, {"GerarNovoRegistro", true}})});
    startAgent();
    answerLastValues();
    ASSERT_TRUE(SpinUntil([&] { return machine.connected(); }));

    // The observer is dropped before the broker stops, and a new one is made once the broker runs
    // again.
    observer.reset();
    broker.stop();
    // There are three changes while the broker is down, and each 150 ms wait covers three 50 ms
    // data-process ticks.
    for (const char* state : {"1", "0", "1"}) {
        machine.send(QByteArray("2024-06-24T10:11:12.123Z|H1|") + state + "\r\n");
        SpinFor(150);  // a tick writes the change's summary
    }
    // The outage lasts twice kTestReconnect.
    SpinFor(static_cast<int>(2 * kTestReconnect.count()));
    ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    observer = std::make_unique<MqttObserver>(broker);
    ASSERT_TRUE(observer->waitUntilSubscribed());

    // Every new batch is acknowledged; a batch sent again is counted once.
    QStringList delivered;
    QSet<QString> acknowledged;
    qsizetype seen = 0;
    // Called on every poll, it looks only at batches not seen yet and acknowledges each new digest
    // once. It collects H1's state from lines whose field 6 is 1; in
    // serial|time|H1|1|ACTIVE|60|1|STOP, field 2 is H1, field 4 is ACTIVE and field 6 is 1.
    const auto deliveredStates = [&] {
        const auto batches = observer->messagesOn(topic("RESUMO"));
        for (; seen < batches.size(); ++seen) {
            const QString digest = Sha1(batches[seen].payload);
            if (acknowledged.contains(digest)) continue;
            acknowledged.insert(digest);
            observer->publish(topic("RESUMOACK"), digest);
            for (const QString& line : batches[seen].payload.split("\r\n"))
                if (line.section(u'|', 2, 2) == "H1" && line.section(u'|', 6, 6) == "1")
                    delivered << line.section(u'|', 4, 4);
        }
        return delivered;
    };
    EXPECT_TRUE(SpinUntil([&] { return deliveredStates().size() >= 3; }, 15'000));
    SpinFor(300);
    // After another 300 ms the states are still exactly the three that were sent, in order, so no
    // batch that was sent again was counted twice.
    EXPECT_EQ(deliveredStates(), QStringList({"ACTIVE", "STOP", "ACTIVE"}));

    // The restarted machine listens on the same port, which the agent keeps trying during its
    // back-off.
    const quint16 port = machine.port();
    machine.dropConnection();
    machine.close();
    FakeMachine restarted(port);
    ASSERT_EQ(restarted.port(), port);
    ASSERT_TRUE(SpinUntil([&] { return restarted.connected(); }, 10'000));
    restarted.send("2024-06-24T10:11:13.000Z|H1|0\r\n");
    // The value from the restarted machine reaches the broker.
    ASSERT_TRUE(SpinUntil([&] { return !observer->messagesOn(topic("H1")).isEmpty() && last("H1") == "0"; }));
}

// Every sink the agent calls from the event loop fails: the failures stop at the agent's
// boundaries and the machine's values still flow.
TEST_F(TDMAgentTest, SinksThatThrowNeverLeaveTheEventLoop) {
    publishRules({RuleObject("SPINDLE")});
    TAgentEnvironment environment;
    // Every sink throws. The agent is built directly instead of through startAgent, so the
    // fixture's logged and statuses stay empty.
    environment.log = [](const QString&, const QString&, bool) { throw std::runtime_error("log disk full"); };
    environment.statusChanged = [](const TMaquina&) { throw std::runtime_error("status table gone"); };
    environment.clientName = []() -> QString { throw std::runtime_error("no client name"); };
    environment.broker = {broker.host(), {}, {}, broker.port(), false};
    agent = std::make_unique<TDMAgent>(maquina, environment);
    ASSERT_TRUE(waitFor("LAST_VALUES/GET"));
    observer->publish(topic("LAST_VALUES"), "[]");
    // GETCLIENTNAME makes the agent call the throwing clientName.
    observer->publish(topic("GETCLIENTNAME"), "");
    ASSERT_TRUE(SpinUntil([&] { return machine.connected(); }));
    machine.send("2024-06-24T10:11:12.123Z|SPINDLE|1200\r\n");
    ASSERT_TRUE(waitFor("DADOS"));
    EXPECT_EQ(last("DADOS"), "SPINDLE|1200");
    // Dropping the link and then destroying the agent give the sinks more chances to be called;
    // the test passes if it reaches its end without an exception.
    machine.dropConnection();
    SpinFor(200);
    agent.reset();
    // Events still posted run inside the test body, so an exception thrown from them would fail
    // this test.
    QCoreApplication::sendPostedEvents();
}
