// The pipeline end to end through a real broker: machine text in, publications out.
#include "agents/dm_agent_mqtt.h"
#include "agents/mtconnect_agent.h"
#include "messaging/mqtt_client.h"
#include "settings/maquina.h"
#include "summaries/resumo_mem_cache.h"
#include "support/data_process_fixture.h"
#include "support/event_loop.h"
#include "support/mqtt_observer.h"
#include "support/mqtt_test_fixture.h"

#include <gtest/gtest.h>

namespace {

// Runs the process against the fixture's broker through a real client, with an observer on every
// topic under /IoT/ to see what reached it.
class DataProcessBrokerTest : public MqttBrokerTest {
protected:
    void SetUp() override {
        MqttBrokerTest::SetUp();
        TimingConstants timing = Timing::get();
        // A 20 ms tick lets the summary written at the next tick appear within the test's wait.
        timing.dataProcessTick = std::chrono::milliseconds(20);
        Timing::set(timing);
        maquina.setSerial("SN_BROKER");
        maquina.setProtocolo("MTConnect");
        client.Connect(broker.connectionSettings());
        ASSERT_TRUE(SpinUntil([&] { return client.IsConnected(); }));
        observer = std::make_unique<MqttObserver>(broker, "/IoT/#");
        // Waiting for the subscription keeps the first publications from going out before the
        // observer can receive them.
        ASSERT_TRUE(observer->waitUntilSubscribed());
    }

    QStringList leavesReceived() const {
        QStringList leaves;
        // For "/IoT/SN_BROKER/DADOS" the sections are "", "IoT", "SN_BROKER" and "DADOS", so
        // section 3 is the leaf.
        for (const auto& message : observer->messages()) leaves << message.topic.section('/', 3);
        return leaves;
    }

    TMaquina maquina;
    TMqttClient client;
    TDMAgentMqtt publisher{client};
    TResumoMemCache resumos{"SN_BROKER", [](const QString&, bool) {}};
    std::unique_ptr<MqttObserver> observer;  // once the broker runs
};

}  // namespace

TEST_F(DataProcessBrokerTest, RecordBecomesPublicationsInOrderAndASummaryAtTheNextTick) {
    TMTConnectAgent process(
        maquina, [](const QString&, bool) {}, publisher, resumos);
    process.setRegras(
        RulesDocument({RuleObject("SPINDLE"), RuleObject("H1", {{"IdTagReferencia", "1"}, {"GerarNovoRegistro", true}}),
                       RuleObject("ALARME", {{"IdTagReferencia", "7"}})}));
    process.readTabReferencia(TagTableDocument({{"7", "Alarm", "Active alarm", ""}}));
    // start() begins the ticks; the summary comes from one of them, not from run().
    process.start();

    process.run("2024-06-24T10:11:12.123Z|Spindle|1200|H1|1|ALARME|FAULT - 1001 -  - Over temp\r\n");
    // Spindle goes out on DADOS alone. H1 and ALARME, both referenced, each add their own topics
    // and then DADOSPLUS and DADOSAPONTAMENTO; H1 has no DADOS.
    const QStringList expected = {"DADOS",  "H1",    "H1DATAHORA", "DADOSPLUS",       "DADOSAPONTAMENTO",
                                  "ALARME", "DADOS", "DADOSPLUS",  "DADOSAPONTAMENTO"};
    ASSERT_TRUE(SpinUntil([&] { return leavesReceived().size() >= expected.size(); }));
    EXPECT_EQ(leavesReceived(), expected);
    const auto references = observer->messagesOn("/IoT/SN_BROKER/DADOSPLUS");
    EXPECT_EQ(references.first().payload, "1|1");  // no tag-table entry: the short form
    // The empty field between the two " - " of the alarm text is dropped, and the tag-table name
    // and description follow it.
    EXPECT_EQ(references.last().payload, "7|FAULT - 1001 - Over temp|Alarm|Active alarm|");
    ASSERT_TRUE(SpinUntil([&] { return resumos.amountOfLotes() == 1; }));
    EXPECT_TRUE(resumos.get().contains("SN_BROKER|"));
}

// A value goes out as its rule's "NAME|" and the value joined, each converted on its own.
TEST_F(DataProcessBrokerTest, NameAndValueReachTheBrokerJoinedWhateverTheirCharacters) {
    TMTConnectAgent process(
        maquina, [](const QString&, bool) {}, publisher, resumos);
    process.setRegras(RulesDocument({RuleObject("SPINDLE"), RuleObject(QString::fromUtf8("PRESSÃO"))}));
    process.start();

    // Spindle arrives twice, so the expected payloads show that order is kept and the name is
    // upper-cased each time.
    process.run(QString::fromUtf8("2024-06-24T10:11:12.123Z|Spindle|1200|PRESSÃO|1,5 bar ✓😀|Spindle|1300\r\n"));
    ASSERT_TRUE(SpinUntil([&] { return observer->messagesOn("/IoT/SN_BROKER/DADOS").size() >= 3; }));
    QStringList payloads;
    for (const auto& message : observer->messagesOn("/IoT/SN_BROKER/DADOS")) payloads << message.payload;
    EXPECT_EQ(payloads, QStringList({"SPINDLE|1200", QString::fromUtf8("PRESSÃO|1,5 bar ✓😀"), "SPINDLE|1300"}));
}
