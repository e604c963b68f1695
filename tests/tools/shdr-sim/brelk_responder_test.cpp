/*
 * Tests the responder that answers a poll in the Brelk line format, either enciphered or plain,
 * from simulated machine values. ParsePoll turns a request line into key/parameter pairs, or
 * nullopt when the line is no poll. answer builds the wire text, the records it logged and the
 * pairs it had to drop. AgentRecords runs the wire text through the agent's own decipher and
 * preprocessor, so the checks are on what the agent would actually receive.
 */
#include "shdr-sim/brelk_responder.h"

#include "preprocess/pre_processor.h"
#include "support/qt_printers.h"
#include "util/cipher.h"
#include "util/error.h"

#include <gtest/gtest.h>

namespace {

// No state switching and an alarm every four ticks, with a fixed seed; after four ticks the first
// alarm is up.
TMachineBehaviour RaisedAlarmAtTheFourthTick() {
    TMachineBehaviour behaviour;
    behaviour.stateTicks = 0;
    behaviour.alarmEveryTicks = 4;
    behaviour.seed = 11;
    return behaviour;
}

// What the agent's reception path makes of a block from the machine.
QList<QStringList> AgentRecords(const QString& block, const QString& specialTag = QString()) {
    TPreProcessor preProcessor;
    // With an empty specialTag the preprocessor gets no special tag at all.
    if (!specialTag.isEmpty()) preProcessor.AddTagEspecialList(specialTag);
    return preProcessor.Execute(cipher::DecriptarTexto(block));
}

// Key/parameter pairs as the agent sends them. ALARME comes first here, although the answer is
// expected to put it last.
const QList<TPollItem> Poll = {
    {"ALARME", "ALARM"}, {"H1", "STATE"}, {"SPINDLE", "SPEED"}, {"TEMP", "T1"}, {"HORIMETRO", "HOURS"}};

}  // namespace

TEST(TBrelkResponder, ParsesEncipheredAndPlainPolls) {
    const QList<TPollItem> twoItems = {{"S1", "P1"}, {"S2", "P2"}};
    const struct {
        QString line;
        std::optional<QList<TPollItem>> items;
    } cases[] = {
        {cipher::EncriptarLinha("GET|S1|P1|S2|P2"), twoItems},
        {"|S1|P1|S2|P2", twoItems},
        {cipher::EncriptarLinha("GET|S1"), QList<TPollItem>{{"S1", ""}}},
        {"|S1|P1||", QList<TPollItem>{{"S1", "P1"}, {"", ""}}},
        {cipher::EncriptarLinha("PUT|S1|P1"), std::nullopt},
        {"hello", std::nullopt},
    };
    // Both an enciphered GET and a plain line starting with '|' give pairs. A missing parameter
    // becomes empty, a trailing empty pair is kept, and any other verb or text gives nullopt.
    for (const auto& c : cases) EXPECT_EQ(TBrelkResponder::ParsePoll(c.line), c.items) << c.line.toStdString();
}

TEST(TBrelkResponder, AnEncipheredLineThatDoesNotDecipherIsAnError) {
    // A line that begins like an enciphered one but will not decipher throws instead of returning
    // nullopt.
    EXPECT_THROW(TBrelkResponder::ParsePoll("Brelk2024-06-24T10:11:12.123Z|a b"), MeltrixError);
}

// The answer must reach the agent as one record of the requested tags, whichever form it
// travels in; the alarm goes last so that, as a special tag, it takes no other field.
TEST(TBrelkResponder, AnswersBecomeTheRequestedEntriesForThePreprocessor) {
    // The same checks run for the enciphered form and the plain form.
    for (const bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain" : "enciphered");
        TMachineValues values(TMachineTags(), RaisedAlarmAtTheFourthTick());
        // Four ticks raise the first alarm.
        for (int tick = 0; tick < 4; ++tick) values.tick();
        TBrelkResponder responder(values, plain);

        const TBrelkResponder::TAnswer answer = responder.answer(Poll);

        // Only the enciphered form starts with the cipher marker. Both forms carry exactly one
        // CRLF, at the end, so the agent reads one line.
        EXPECT_EQ(answer.wire.startsWith(QString::fromUtf16(cipher::Marker)), !plain);
        EXPECT_TRUE(answer.wire.endsWith("\r\n"));
        EXPECT_EQ(answer.wire.count("\r\n"), 1);
        EXPECT_TRUE(answer.dropped.isEmpty());
        // With ALARME as special tag, the record follows the poll order except that the alarm
        // moves to the end. The alarm becomes two entries: ALARME with the empty field removed,
        // and ALARME_1 as sent.
        const QList<QStringList> records = AgentRecords(answer.wire, "ALARME");
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records.first(), QStringList({
                                       "H1=1",
                                       "SPINDLE=" + values.valueOf("SPINDLE"),
                                       "TEMP=" + values.valueOf("TEMP"),
                                       "HORIMETRO=" + values.valueOf("HORIMETRO"),
                                       "ALARME=FAULT - 1001 - Over temp",
                                       "ALARME_1=FAULT - 1001 -  - Over temp",
                                   }));
        // records holds the single logged line, which ends with the key|value pairs in answer
        // order.
        EXPECT_EQ(answer.records.size(), 1);
        EXPECT_TRUE(answer.records.first().endsWith(
            "|H1|1|SPINDLE|" + values.valueOf("SPINDLE") + "|TEMP|" + values.valueOf("TEMP") + "|HORIMETRO|" +
            values.valueOf("HORIMETRO") + "|ALARME|FAULT - 1001 -  - Over temp"));
    }
}

TEST(TBrelkResponder, PairsThatCannotTravelEncipheredAreLeftOut) {
    TMachineValues values{TMachineTags(), TMachineBehaviour()};
    TBrelkResponder responder(values, false);

    // The apostrophe has no cipher character; "l$3KH" enciphers to the line marker itself,
    // which would cut the line in two at the agent.
    const TBrelkResponder::TAnswer answer = responder.answer({{"it's", "x"}, {"H1", "STATE"}, {"l$3KH", "y"}});

    // Dropped pairs keep their key| form, in poll order, and only H1 reaches the agent.
    ASSERT_EQ(answer.dropped.size(), 2);
    EXPECT_TRUE(answer.dropped.at(0).startsWith("it's|")) << answer.dropped.at(0).toStdString();
    EXPECT_TRUE(answer.dropped.at(1).startsWith("l$3KH|")) << answer.dropped.at(1).toStdString();
    EXPECT_EQ(AgentRecords(answer.wire), QList<QStringList>({{"H1=1"}}));
}

TEST(TBrelkResponder, APollWithoutKeysIsNotAnswered) {
    TMachineValues values{TMachineTags(), TMachineBehaviour()};
    TBrelkResponder responder(values, false);
    // Both a poll whose only key is empty and an empty poll give an empty wire.
    EXPECT_TRUE(responder.answer({{"", "P1"}}).wire.isEmpty());
    EXPECT_TRUE(responder.answer({}).wire.isEmpty());
}
