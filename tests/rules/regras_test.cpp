/*
 * Tests for TRegras, the rule set that fromJSON builds from a JSON rules document, with rules
 * keyed by their upper-cased name. After each load the tests check find, dict, the special,
 * reference and BrelkProtocol sub-lists, and the trigger links. Most tests load several documents
 * in turn on one object, because each outcome depends on what the previous call left behind. An
 * unchanged document is skipped. A failed document leaves the old set in place. Rules that survive
 * a reload keep their values. RulesDocument and RuleObject from the shared fixtures build the JSON
 * text.
 */
#include "rules/regras.h"

#include "support/rule_fixtures.h"
#include "util/error.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Builds a rule whose Gatilhos array holds one object per trigger name, each with only a Nome key;
// any Gatilhos already in overrides is replaced.
QJsonObject Triggered(const QString& nome, const QStringList& triggers, QJsonObject overrides = {}) {
    QJsonArray gatilhos;
    for (const QString& trigger : triggers) gatilhos.append(QJsonObject{{"Nome", trigger}});
    overrides["Gatilhos"] = gatilhos;
    return RuleObject(nome, overrides);
}

// Collects names in list order so the order of a sub-list can be compared directly.
QStringList Names(const TRegras::TRegraList& list) {
    QStringList names;
    for (const TRegra* regra : list) names << regra->Nome();
    return names;
}

}  // namespace

TEST(TRegras, SameDocumentIsParsedOnlyOnce) {
    TRegras regras;
    const QString document = RulesDocument({RuleObject("H1")});
    regras.fromJSON(document);
    const TRegra* first = regras.find("H1");
    // The digest has 40 characters, the length of a hexadecimal SHA-1.
    const QString digest = regras.jsonSHA1();
    EXPECT_EQ(digest.size(), 40);

    // Surrounding whitespace does not make the text new: the same TRegra pointer comes back, so no
    // rule was rebuilt, and json() still holds the unpadded text.
    regras.fromJSON(" \r\n" + document + "\t ");
    EXPECT_EQ(regras.find("H1"), first);
    EXPECT_EQ(regras.json(), document);

    regras.fromJSON(QString(document).replace(":", ": "));  // formatting only, still new
    // Any change inside the text, even added spaces, gives a new digest, so the comparison works
    // on the trimmed text rather than on the parsed content.
    EXPECT_NE(regras.jsonSHA1(), digest);
    EXPECT_EQ(regras.json(), QString(document).replace(":", ": "));
}

TEST(TRegras, BlankTextChangesNothing) {
    TRegras regras;
    regras.fromJSON(RulesDocument({RuleObject("A")}));
    // Text that is only whitespace is ignored rather than read as an empty document, so rule A
    // stays.
    regras.fromJSON("  \r\n ");
    EXPECT_NE(regras.find("A"), nullptr);
}

TEST(TRegras, ReloadCarriesSurvivingValuesAndDestroysDroppedRules) {
    TRegras regras;
    // H1 has GerarNovoRegistro set; X is the rule that the next document drops.
    regras.fromJSON(RulesDocument({RuleObject("H1", {{"GerarNovoRegistro", true}}), RuleObject("X")}));
    TRegra* h1 = regras.find("H1");
    h1->setMaquinaSerial("M9");
    // The update, post, update sequence leaves H1 with current value "0", earlier value "1" and a
    // changed flag, all checked after the reload.
    h1->update("1");
    h1->Valor().post();
    h1->update("0");
    const QDateTime reference(QDate(2024, 6, 24), QTime(8, 0, 0));
    // Calling getTempoAcumulado with reference sets the timestamp that the reloaded rule must
    // still report.
    h1->Valor().getTempoAcumulado(reference);
    TRegra* x = regras.find("X");
    x->setMaquinaSerial("M9");
    // Updating X once its serial is set gives it a history file, which must outlive the rule.
    x->update("gone");
    const QString xHistory = x->historyFilePath();

    // The new document spells the rule in lower case; it still maps to key H1 and keeps its
    // values, while X is dropped.
    regras.fromJSON(RulesDocument({RuleObject("h1", {{"GerarNovoRegistro", true}})}));
    const TRegra* reloaded = regras.find("H1");
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->Valor().atualBruto(), "0");
    EXPECT_EQ(reloaded->Valor().anteriorBruto(), "1");
    EXPECT_TRUE(reloaded->Valor().alterou());
    EXPECT_EQ(reloaded->Valor().timestamp(), reference);
    EXPECT_EQ(regras.find("X"), nullptr);
    EXPECT_EQ(regras.dict().size(), 1u);
    // Destroying a dropped rule leaves its history file on disk.
    EXPECT_TRUE(QFile::exists(xHistory));
}

TEST(TRegras, FailedDocumentLeavesThePreviousSetAndIsNotParsedAgain) {
    TRegras regras;
    const QString good = RulesDocument({RuleObject("A", {{"TagEspecial", true}, {"IdTagReferencia", "2"}}),
                                        RuleObject("B", {{"IdTagReferencia", "1"}})});
    regras.fromJSON(good);
    const TRegra* a = regras.find("A");

    // Removing Gatilhos from C makes the whole document fail, even though rule A in it is valid.
    QJsonObject withoutGatilhos = RuleObject("C");
    withoutGatilhos.remove("Gatilhos");
    const QString bad = RulesDocument({RuleObject("A"), withoutGatilhos});
    // The load is all or nothing: after the throw, the old A object, the json text and both
    // sub-lists are untouched.
    EXPECT_THROW(regras.fromJSON(bad), MeltrixError);
    EXPECT_EQ(regras.find("A"), a);
    EXPECT_EQ(regras.find("C"), nullptr);
    EXPECT_EQ(regras.json(), good);
    EXPECT_EQ(Names(regras.specialList()), QStringList({"A"}));
    // withRefList orders by reference number, so B with 1 comes before A with 2.
    EXPECT_EQ(Names(regras.withRefList()), QStringList({"B", "A"}));

    // The failed text is remembered, so sending it again returns without parsing and without
    // throwing.
    EXPECT_NO_THROW(regras.fromJSON(bad));  // the resent document is skipped
    EXPECT_EQ(regras.find("A"), a);
}

TEST(TRegras, DocumentsThatCannotLoad) {
    QJsonObject triggerWithoutName = RuleObject("A");
    triggerWithoutName["Gatilhos"] = QJsonArray{QJsonObject{{"nome", "B"}}};
    // The cases are text that is not JSON, a top-level array, objects without the expected array,
    // a non-object element, Ativo given as a string, a trigger keyed nome instead of Nome, and a
    // rule _a whose key clashes with A.
    const QString cases[] = {
        "not json",
        "[1, 2]",
        "{\"rules\": []}",
        "{\"array\": [1]}",
        RulesDocument({RuleObject("A", {{"Ativo", "yes"}})}),
        RulesDocument({triggerWithoutName}),
        RulesDocument({RuleObject("A"), RuleObject("_a")}),
    };
    for (const QString& document : cases) {
        TRegras regras;
        // Each case starts from a loaded KEEP rule, so the check below can show that the failure
        // kept the earlier set.
        regras.fromJSON(RulesDocument({RuleObject("KEEP")}));
        EXPECT_THROW(regras.fromJSON(document), MeltrixError) << document.toStdString();
        EXPECT_NE(regras.find("KEEP"), nullptr) << document.toStdString();
        EXPECT_EQ(regras.dict().size(), 1u);
    }
}

TEST(TRegras, TriggersLinkByUpperCasedNames) {
    TRegras regras;
    // A names "b" and an unknown "missing", and Y names "_X", "B" and "b". Trigger names are
    // upper-cased and linked to the rule with that key. An unknown name is ignored without error.
    // A repeated name links twice.
    regras.fromJSON(RulesDocument({
        Triggered("A", {"b", "missing"}),
        Triggered("B", {}),
        Triggered("_X", {}),
        Triggered("Y", {"_X", "B", "b"}),
    }));
    // regras() of a rule lists the rules that name it as a trigger.
    const TRegra* b = regras.find("B");
    ASSERT_NE(b, nullptr);
    QStringList dependents = Names(b->regras());
    dependents.sort();
    EXPECT_EQ(dependents, QStringList({"A", "Y", "Y"}));  // named twice, linked twice
    EXPECT_TRUE(regras.find("X")->regras().isEmpty());    // _X is not the key X
}

TEST(TRegras, SubListsKeepDocumentOrderAndReferencesSortAsIntegers) {
    TRegras regras;
    // The references sort as integers, giving 9, 10, 100, where text order would give 10, 100, 9.
    // specialList keeps document order. The protocol must match BrelkProtocol exactly, so P,
    // written in lower case, is left out.
    regras.fromJSON(RulesDocument({
        RuleObject("R10", {{"IdTagReferencia", "10"}, {"Protocolo", "BrelkProtocol"}}),
        RuleObject("R9", {{"IdTagReferencia", "9"}, {"TagEspecial", true}}),
        RuleObject("P", {{"Protocolo", "brelkprotocol"}, {"TagEspecial", true}}),
        RuleObject("R100", {{"IdTagReferencia", "100"}, {"Protocolo", "BrelkProtocol"}}),
    }));
    EXPECT_EQ(Names(regras.withRefList()), QStringList({"R9", "R10", "R100"}));
    EXPECT_EQ(Names(regras.specialList()), QStringList({"R9", "P"}));
    EXPECT_EQ(Names(regras.protBrelkProtList()), QStringList({"R10", "R100"}));
}

TEST(TRegras, NonIntegerReferenceRaisesButKeepsTheNewSet) {
    // Unlike the failures above, this throw comes after the new set is installed, so A and B are
    // both present; a lone rule with the same bad reference loads without error.
    TRegras regras;
    EXPECT_THROW(regras.fromJSON(RulesDocument(
                     {RuleObject("A", {{"IdTagReferencia", "T45"}}), RuleObject("B", {{"IdTagReferencia", "3"}})})),
                 MeltrixError);
    EXPECT_EQ(Names(regras.withRefList()), QStringList({"A", "B"}));
    EXPECT_NE(regras.find("A"), nullptr);

    TRegras single;
    EXPECT_NO_THROW(single.fromJSON(RulesDocument({RuleObject("A", {{"IdTagReferencia", "T45"}})})));
}

TEST(TRegras, EmptyArrayRemovesEveryRuleAndOnTheFlyRulesGoAtReload) {
    TRegras regras;
    regras.fromJSON(RulesDocument({RuleObject("A")}));
    // add puts in a rule outside fromJSON under its upper-cased name, so a second add of Spindle
    // clashes and throws.
    regras.add(TRegra::Factory("spindle"));
    EXPECT_NE(regras.find("SPINDLE"), nullptr);
    EXPECT_THROW(regras.add(TRegra::Factory("Spindle")), MeltrixError);

    // A reload rebuilds from the document alone, so rules that add put in are gone.
    regras.fromJSON(RulesDocument({RuleObject("A"), RuleObject("B")}));
    EXPECT_EQ(regras.find("SPINDLE"), nullptr);
    // An empty array is a valid document that removes every rule, unlike blank text.
    regras.fromJSON(RulesDocument({}));
    EXPECT_TRUE(regras.dict().empty());
    EXPECT_EQ(regras.json(), RulesDocument({}));
}

// Rules added one by one outgrow the lookup table more than once; a reload starts it afresh.
TEST(TRegras, EveryRuleIsFoundAsTheSetGrowsAndNothingElse) {
    TRegras regras;
    regras.fromJSON(RulesDocument({RuleObject("A"), RuleObject("B")}));
    for (int i = 0; i < 300; ++i) regras.add(TRegra::Factory(QStringLiteral("T%1").arg(i)));
    for (int i = 0; i < 300; ++i) {
        const QString nome = QStringLiteral("T%1").arg(i);
        ASSERT_NE(regras.find(nome), nullptr) << i;
        EXPECT_EQ(regras.find(nome)->Nome(), nome);
        // A name that was never added must miss at every size the set reaches.
        EXPECT_EQ(regras.find(QStringLiteral("U%1").arg(i)), nullptr);
    }
    EXPECT_EQ(regras.find("A")->Nome(), "A");
    // The empty name is never a key.
    EXPECT_EQ(regras.find(""), nullptr);
    // After the reload, both the added rules and the earlier document's rules are gone.
    regras.fromJSON(RulesDocument({RuleObject("C")}));
    EXPECT_EQ(regras.find("T7"), nullptr);
    EXPECT_EQ(regras.find("A"), nullptr);
    EXPECT_EQ(regras.find("C")->Nome(), "C");
}

TEST(TRegras, ForEachVisitsEveryRuleOrTheGivenList) {
    TRegras regras;
    regras.fromJSON(RulesDocument({RuleObject("A", {{"TagEspecial", true}}), RuleObject("B")}));
    QStringList visited;
    regras.forEach([&](TRegra& regra) { visited << regra.Nome(); });
    visited.sort();
    EXPECT_EQ(visited, QStringList({"A", "B"}));
    visited.clear();
    // The static overload walks only the given list, in its order.
    TRegras::forEach(regras.specialList(), [&](TRegra& regra) { visited << regra.Nome(); });
    EXPECT_EQ(visited, QStringList({"A"}));
    // Passing nullptr as the callback must not throw; nothing else is checked.
    regras.forEach(nullptr);
}
