/*
 * Checks the spokesman, which answers requests by publishing the rule set, one rule, a rule's
 * change history, or the current values and referenced state as JSON. The fixture builds it lazily
 * over the DataProcessTest process and publisher, so load(), feed() and tagTable() prepare what it
 * reads.
 */
#include "pipeline/agent_portavoz.h"

#include "support/data_process_fixture.h"

#include <gtest/gtest.h>

namespace {

class TAgentPortavozTest : public DataProcessTest {
protected:
    TAgentPortavoz& portavoz() {
        if (!spokesman)
            spokesman = std::make_unique<TAgentPortavoz>(publisher, maquina, process(),
                                                         [this](const QString& m, bool) { logged << m; });
        return *spokesman;
    }
    // The full topic for a leaf, as the spokesman publishes under /IoT/ and the machine serial.
    QString topic(const char* leaf) const { return "/IoT/" + serial() + "/" + leaf; }

    std::unique_ptr<TAgentPortavoz> spokesman;
};

}  // namespace

TEST_F(TAgentPortavozTest, GetRegraAnswersTheSetOrOneRule) {
    load({RuleObject("H1"), RuleObject("Spindle")});
    // Blank text answers with the whole rule set, a name is matched ignoring case, and an unknown
    // name gets no answer.
    portavoz().talkAboutRegras("  ");
    portavoz().talkAboutRegras("h1");
    portavoz().talkAboutRegras("nothing");
    const auto published = publisher.published();
    ASSERT_EQ(published.size(), 2);
    EXPECT_EQ(published[0].topic, topic("REGRAS"));
    EXPECT_EQ(published[0].payload, process().regras().json());
    EXPECT_EQ(published[1].payload, rule("H1").toJSON());
}

TEST_F(TAgentPortavozTest, ChangeLogAnswersOnResponse) {
    load({RuleObject("H1")});
    feed("H1|1");
    publisher.takePublished();
    // Here blank text and an unknown name both get nothing, while " h1 " is trimmed and matched
    // ignoring case.
    portavoz().talkAboutRegrasChangeLog("");
    portavoz().talkAboutRegrasChangeLog("x");
    portavoz().talkAboutRegrasChangeLog(" h1 ");
    const auto published = publisher.published();
    ASSERT_EQ(published.size(), 1);
    EXPECT_EQ(published[0].topic, topic("RESPONSE"));
    EXPECT_EQ(published[0].payload, rule("H1").getChangeHistory());
}

TEST_F(TAgentPortavozTest, GetPublishesEveryRuleUnconstrainedThenTheStateInReferenceOrder) {
    load({RuleObject("H1", {{"IdTagReferencia", "10"}, {"Ativo", false}}),
          RuleObject("SPINDLE", {{"IdTagReferencia", "9"}})});
    tagTable({{"9", "Spindle", "Spindle \"speed\"", "rpm"}, {"10", "State", "Machine state", ""}});
    feed("H1|1|SPINDLE|1200");
    publisher.takePublished();

    // Blank text publishes every rule, the inactive H1 too, without touching its publish
    // constraint, and then the referenced state as JSON. In the JSON, 9 comes before 10 although
    // H1 (10) was loaded first, quotes are escaped, and H1's 1 shows as ACTIVE.
    portavoz().talkAboutValues("");
    const auto published = publisher.published();
    ASSERT_FALSE(published.isEmpty());
    EXPECT_EQ(published.last().topic, topic("JSON"));
    EXPECT_EQ(published.last().payload,
              "[{\"serial\":\"" + serial() +
                  "\",\"tagid\":\"9\",\"name\":\"Spindle\",\"description\":\"Spindle \\\"speed\\\"\","
                  "\"unit\":\"rpm\",\"value\":\"1200\"},{\"serial\":\"" +
                  serial() +
                  "\",\"tagid\":\"10\",\"name\":\"State\",\"description\":\"Machine "
                  "state\",\"unit\":\"\",\"value\":\"ACTIVE\"}]");
    QStringList leaves;
    // For "/IoT/<serial>/H1", section 3 is "H1".
    for (const auto& publication : published) leaves << publication.topic.section('/', 3);
    EXPECT_TRUE(leaves.contains("H1"));  // inactive, published all the same
    EXPECT_EQ(rule("H1").publishConstraint().lastSentTimestamp(), QDateTime());

    publisher.takePublished();
    portavoz().talkAboutValues("spindle");
    EXPECT_EQ(publisher.published().first().payload, "SPINDLE|1200");
}

TEST_F(TAgentPortavozTest, StateWithoutATagTableEntryIsNotPublishedAndIsLogged) {
    load({RuleObject("H1", {{"IdTagReferencia", "10"}}), RuleObject("X", {{"IdTagReferencia", "11"}})});
    tagTable({{"10", "State", "", ""}});
    // One referenced rule without a tag-table entry stops the whole array, and its id 11 is
    // logged.
    portavoz().PublishCurrentStateAsJson();
    EXPECT_TRUE(publisher.published().isEmpty());
    EXPECT_TRUE(logged.last().contains("11")) << logged.last().toStdString();
}

TEST_F(TAgentPortavozTest, NoReferencedRulesGiveAnEmptyArray) {
    load({RuleObject("A")});
    portavoz().talkAboutValues("");
    EXPECT_EQ(publisher.published().last().payload, "[]");
}
