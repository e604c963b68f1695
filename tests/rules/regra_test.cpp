/*
 * Checks for the base TRegra: naming, loading from JSON and its errors, cutting of long values,
 * change history in memory and in a per-rule file, the publish gate canBePublished, and the lists
 * that getPublishInstructions builds. A history file sits in app_paths::HistoryFolder under a name
 * built from the rule's Nome and machine serial. Setting the serial loads that file, and the file
 * holds what is found once the rule is gone. Timed cases run on FrozenClockTest and move time with
 * Clock::advance.
 */
#include "rules/regra.h"

#include "support/rule_fixtures.h"
#include "support/scoped_env.h"
#include "util/app_paths.h"
#include "util/b64url.h"
#include "util/clock.h"
#include "util/code_page.h"
#include "util/error.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "support/frozen_clock.h"

#include <gtest/gtest.h>

using TRegraTimed = FrozenClockTest;

// OriginalName is only trimmed, while Nome is also upper-cased, non-ASCII letters included, and
// loses one leading underscore, so "__X" keeps one of its two.
TEST(TRegra, NamingTrimsUpperCasesAndDropsOneUnderscore) {
    struct Case {
        QString given, original, nome;
    };
    const Case cases[] = {
        {" _Spindle Load ", "_Spindle Load", "SPINDLE LOAD"},
        {"__X", "__X", "_X"},
        {"\tição\n", "ição", "IÇÃO"},
    };
    for (const auto& [given, original, nome] : cases) {
        TRegra regra(given);
        EXPECT_EQ(regra.OriginalName(), original);
        EXPECT_EQ(regra.Nome(), nome);
    }
}

// A rule made from a name alone is active, has both intervals at zero, sends repeated values, and
// has no JSON text and an empty regras() list.
TEST(TRegra, DefaultsOfARuleMadeByName) {
    TRegra regra("X");
    EXPECT_TRUE(regra.Ativo);
    EXPECT_EQ(regra.IntervaloMinimo, 0);
    EXPECT_EQ(regra.IntervaloMaximo, 0);
    EXPECT_TRUE(regra.EnvioValoresRepetidos);
    EXPECT_FALSE(regra.TagEspecial);
    EXPECT_FALSE(regra.GerarNovoRegistro());
    EXPECT_FALSE(regra.Valor().gerarRegistro());
    EXPECT_EQ(regra.toJSON(), "");
    EXPECT_TRUE(regra.regras().isEmpty());
}

// Script and Protocolo come back trimmed, and the numbers given for ProtocoloParametro and
// IdTagReferencia come back as strings. toJSON writes one-line JSON in which IdTagReferencia reads
// back as a number.
TEST(TRegra, FactoryFromJsonReadsEveryKey) {
    auto regra = TRegra::Factory(RuleObject("Spindle", {{"EnvioValoresRepetidos", true},
                                                        {"TagEspecial", true},
                                                        {"Ativo", false},
                                                        {"IntervaloMinimo", 2000},
                                                        {"IntervaloMaximo", 60000},
                                                        {"Script", "  Result := 1; "},
                                                        {"Protocolo", " BrelkProtocol "},
                                                        {"ProtocoloParametro", 7},
                                                        {"IdTagReferencia", 105},
                                                        {"GerarNovoRegistro", true}}));
    EXPECT_EQ(regra->Nome(), "SPINDLE");
    EXPECT_TRUE(regra->EnvioValoresRepetidos);
    EXPECT_TRUE(regra->TagEspecial);
    EXPECT_FALSE(regra->Ativo);
    EXPECT_EQ(regra->IntervaloMinimo, 2000);
    EXPECT_EQ(regra->IntervaloMaximo, 60000);
    EXPECT_EQ(regra->Script, "Result := 1;");
    EXPECT_EQ(regra->Protocolo, "BrelkProtocol");
    EXPECT_EQ(regra->ProtocoloParametro, "7");
    EXPECT_EQ(regra->IdTagReferencia, "105");
    EXPECT_TRUE(regra->GerarNovoRegistro());
    EXPECT_TRUE(regra->Valor().gerarRegistro());

    const QJsonDocument reparsed = QJsonDocument::fromJson(regra->toJSON().toUtf8());
    EXPECT_FALSE(regra->toJSON().contains(u'\n'));
    EXPECT_EQ(reparsed.object()["IdTagReferencia"].toInt(), 105);
    EXPECT_EQ(reparsed.object()["Gatilhos"].toArray().size(), 0);
}

// Each case removes a required key or gives it the wrong JSON type, including a fractional number
// for an integer interval. The thrown MeltrixError must name the offending key.
TEST(TRegra, FactoryFromJsonRejectsMissingAndMistypedKeys) {
    const std::pair<QString, QJsonValue> cases[] = {
        {"Ativo", QJsonValue(QJsonValue::Undefined)},
        {"Nome", QJsonValue(QJsonValue::Undefined)},
        {"GerarNovoRegistro", QJsonValue(QJsonValue::Undefined)},
        {"Ativo", "true"},
        {"IntervaloMinimo", 1.5},
        {"IntervaloMaximo", "60000"},
        {"Script", QJsonArray{}},
    };
    for (const auto& [key, value] : cases) {
        QJsonObject object = RuleObject("X");
        if (value.isUndefined())
            object.remove(key);
        else
            object[key] = value;
        try {
            TRegra::Factory(object);
            ADD_FAILURE() << "accepted " << key.toStdString();
        } catch (const MeltrixError& error) {
            EXPECT_TRUE(error.message().contains(key)) << error.what();
        }
    }
}

// A value of 130 characters or more is stored as its first 130 plus "...", so even exactly 130
// grows to 133. A value of 129 is kept unchanged.
TEST(TRegra, LongValuesAreCutAt130Characters) {
    struct Case {
        int length;
        int stored;
    };
    const Case cases[] = {{200, 133}, {130, 133}, {129, 129}};
    for (const auto& [length, stored] : cases) {
        TRegra regra("X");
        regra.update(QString(length, u'v'));
        EXPECT_EQ(regra.Valor().atualBruto().size(), stored);
        if (stored == 133) {
            EXPECT_EQ(regra.Valor().atualBruto(), QString(130, u'v') + "...");
        }
    }
}

// Repeating the last seen value adds no entry, and the first entry has an empty previous value.
// getChangeHistory puts a title and a legend line before the entries, newest first, each ending in
// CR LF.
TEST_F(TRegraTimed, HistoryGetsOneEntryPerChangeOfTheLastSeenValue) {
    TRegra regra("Temp");
    regra.update("20");
    regra.update("20");
    Clock::advance(1000);
    regra.update("21");
    ASSERT_EQ(regra.changeHistory().size(), 2);
    EXPECT_EQ(regra.changeHistory()[0], "[24/06/2024 10:00:01] 20 (20) -> 21 (21)");
    EXPECT_EQ(regra.changeHistory()[1], "[24/06/2024 10:00:00]  () -> 20 (20)");
    EXPECT_EQ(regra.getChangeHistory(),
              "Change History: TEMP\r\n[data hora] valor anterior (valor anterior traduzido) -> "
              "valor atual (valor atual traduzido)\r\n" +
                  regra.changeHistory()[0] + "\r\n" + regra.changeHistory()[1] + "\r\n");
}

// The 1001 updates make 1001 changes, one over the cap, so the first change (to "0") is dropped
// and "0 -> 1" becomes the oldest kept.
TEST(TRegra, HistoryKeepsTheNewest1000Entries) {
    TRegra regra("X");
    for (int i = 0; i <= 1000; ++i) regra.update(QString::number(i));
    ASSERT_EQ(regra.changeHistory().size(), 1000);
    EXPECT_TRUE(regra.changeHistory().first().endsWith("-> 1000 (1000)"));
    EXPECT_TRUE(regra.changeHistory().last().endsWith("0 (0) -> 1 (1)"));
}

TEST(TRegra, EmptyHistoryEndsWithTheLegendLine) {
    EXPECT_TRUE(TRegra("X").getChangeHistory().endsWith("valor atual (valor atual traduzido)\r\n"));
}

// There is no path until a serial is set. The file name is the B64URL form of "<Nome>_<serial>"
// plus ".txt". The first rule's scope ends before the file is read, and the two CR LF lines show
// both changes were written. "_temp" has the Nome TEMP too, so it finds the same file, while
// serial M2 finds none.
TEST(TRegra, HistoryFileRoundTripUnderTheSerial) {
    QString path;
    {
        TRegra regra("Temp");
        EXPECT_EQ(regra.historyFilePath(), "");
        regra.setMaquinaSerial("M1");
        regra.update("20");
        regra.update("21");
        path = regra.historyFilePath();
        EXPECT_EQ(QFileInfo(path).fileName(), TB64URL::encode("TEMP_M1") + ".txt");
        EXPECT_EQ(QFileInfo(path).dir().path(), app_paths::HistoryFolder());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().count("\r\n"), 2);

    TRegra reloaded("_temp");
    reloaded.setMaquinaSerial("M1");
    ASSERT_EQ(reloaded.changeHistory().size(), 2);
    EXPECT_TRUE(reloaded.changeHistory()[0].endsWith("20 (20) -> 21 (21)"));

    TRegra otherMachine("Temp");
    otherMachine.setMaquinaSerial("M2");
    EXPECT_TRUE(otherMachine.changeHistory().isEmpty());
}

// Loading a history does not count as a change, so the reloaded rule does not rewrite its file
// when it goes away, and the text written behind its back survives.
TEST(TRegra, AnUnchangedHistoryIsNotWrittenAgain) {
    QString path;
    {
        TRegra regra("Temp");
        regra.setMaquinaSerial("M1");
        regra.update("20");
        path = regra.historyFilePath();
    }
    code_page::WriteTextFile(path, "[24/06/2024 10:00:00] 1 (1) -> 2 (2)\r\n");
    {
        TRegra reloaded("Temp");
        reloaded.setMaquinaSerial("M1");
        ASSERT_EQ(reloaded.changeHistory().size(), 1);
        code_page::WriteTextFile(path, "kept\r\n");  // what a rewrite would replace
    }
    EXPECT_EQ(code_page::ReadTextFile(path), "kept\r\n");
}

// Pointing XDG_DATA_HOME at a temporary folder and putting a plain file where the history folder
// belongs makes writing fail. saveChangeHistory throws, while destruction reports the failure
// exactly once through the log callback, flagged as danger and prefixed "[TRegra.Destroy] ",
// instead of throwing.
TEST(TRegra, UnwritableHistoryIsReportedAndDestructionGoesOn) {
    QTemporaryDir data;
    const ScopedEnv xdg("XDG_DATA_HOME", data.path().toUtf8());
    QFile blocker(app_paths::HistoryFolder());  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QStringList logged;
    {
        auto regra = std::make_unique<TRegra>("X");
        regra->setMaquinaSerial("M1");
        regra->setLogProc([&](const QString& message, bool danger) {
            EXPECT_TRUE(danger);
            logged << message;
        });
        regra->update("1");
        EXPECT_THROW(regra->saveChangeHistory(), MeltrixError);
    }
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith("[TRegra.Destroy] "));
}

// With repeats off and IntervaloMinimo at 2000, publishing needs both a changed value and more
// than 2000 ms since sended(). Once repeats are on, the repeated "C" is refused only until more
// than 2000 ms have passed.
TEST_F(TRegraTimed, MinimumIntervalAndRepeatedValues) {
    TRegra regra("X");
    regra.IntervaloMinimo = 2000;
    regra.EnvioValoresRepetidos = false;
    regra.update("A");
    EXPECT_TRUE(regra.canBePublished(false));
    regra.sended();

    regra.update("B");
    EXPECT_FALSE(regra.canBePublished(false));  // changed, but too soon
    Clock::advance(2000);
    EXPECT_FALSE(regra.canBePublished(false));  // exactly 2 s is not more than 2 s
    regra.update("B");
    Clock::advance(1);
    EXPECT_FALSE(regra.canBePublished(false));  // the refused change is not kept: a repeat now
    regra.update("C");
    EXPECT_TRUE(regra.canBePublished(false));

    regra.EnvioValoresRepetidos = true;
    regra.sended();
    regra.update("C");
    EXPECT_FALSE(regra.canBePublished(false));
    Clock::advance(2001);
    EXPECT_TRUE(regra.canBePublished(false));
}

// In the resend pass a rule is due if it was never published, or once IntervaloMaximo ms have
// passed since sended(). Exactly 60000 ms already counts, unlike the strict minimum interval, and
// 0 turns this heartbeat off.
TEST_F(TRegraTimed, HeartbeatOfTheResendPass) {
    TRegra regra("X");
    regra.IntervaloMaximo = 60000;
    EXPECT_TRUE(regra.canBePublished(true));  // never published
    regra.sended();
    Clock::advance(59999);
    EXPECT_FALSE(regra.canBePublished(true));
    Clock::advance(1);
    EXPECT_TRUE(regra.canBePublished(true));

    regra.IntervaloMaximo = 0;
    EXPECT_FALSE(regra.canBePublished(true));
}

// An inactive rule gives nothing when the second flag is false, whatever the third. With the
// second flag true and the third false, it gives just its DADOS line.
TEST_F(TRegraTimed, InactiveRulesArePublishedOnlyWithoutConstraints) {
    TRegra regra("Spindle");
    regra.setMaquinaSerial("M1");
    regra.Ativo = false;
    regra.IntervaloMaximo = 1000;
    regra.update("1200");
    const TTagMTConnectDict noTags;
    EXPECT_TRUE(regra.getPublishInstructions(noTags, false, false).isEmpty());
    EXPECT_TRUE(regra.getPublishInstructions(noTags, false, true).isEmpty());
    const TRegraPublishInstructions expected = {{"/IoT/M1/DADOS", "Spindle|1200"}};
    EXPECT_EQ(regra.getPublishInstructions(noTags, true, false), expected);
}

// A reference id adds DADOSPLUS as "id|value" and DADOSAPONTAMENTO as the same text behind the
// frozen time in ISO form with its -03:00 offset. When the tag dictionary has the id, its fields
// fill out both lines; without that entry only the id and value go out.
TEST_F(TRegraTimed, ReferenceTagAddsDadosPlusAndDadosApontamento) {
    TRegra regra("Spindle");
    regra.setMaquinaSerial("M1");
    regra.IdTagReferencia = "105";
    regra.update("1200");

    TTagMTConnectDict tags;
    tags["105"].Fill("105", "Spindle", "Spindle speed", "rpm");
    const TRegraPublishInstructions withEntry = {
        {"/IoT/M1/DADOS", "Spindle|1200"},
        {"/IoT/M1/DADOSPLUS", "105|1200|Spindle|Spindle speed|rpm"},
        {"/IoT/M1/DADOSAPONTAMENTO", "2024-06-24T10:00:00.000-03:00|105|1200|Spindle|Spindle speed|rpm"},
    };
    EXPECT_EQ(regra.getPublishInstructions(tags, false, false), withEntry);

    const TRegraPublishInstructions withoutEntry = {
        {"/IoT/M1/DADOS", "Spindle|1200"},
        {"/IoT/M1/DADOSPLUS", "105|1200"},
        {"/IoT/M1/DADOSAPONTAMENTO", "2024-06-24T10:00:00.000-03:00|105|1200"},
    };
    EXPECT_EQ(regra.getPublishInstructions({}, false, false), withoutEntry);
}

// The receiving rule gets the raw current and previous values, the change flag and the time
// reference, and translates them with its own function. It keeps its own gerarRegistro, and the
// cache starts empty. Reading after old.reset() shows the moved state no longer depends on the old
// rule.
TEST(TRegra, AttachValueFromCarriesTheValueStateWithTheOwnTranslation) {
    const QDateTime reference(QDate(2024, 6, 24), QTime(9, 30, 0));
    auto old = TRegra::Factory("H1");
    old->setGerarNovoRegistro(true);
    old->update("1");
    old->Valor().post();
    old->update("0");
    old->Valor().getTempoAcumulado(reference);

    auto renewed = TRegra::Factory("H1");
    renewed->attachValueFrom(*old);
    old.reset();
    EXPECT_EQ(renewed->Valor().atualBruto(), "0");
    EXPECT_EQ(renewed->Valor().atual(), "STOP");
    EXPECT_EQ(renewed->Valor().anteriorBruto(), "1");
    EXPECT_TRUE(renewed->Valor().alterou());
    EXPECT_EQ(renewed->Valor().timestamp(), reference);
    EXPECT_FALSE(renewed->Valor().gerarRegistro());  // the receiving rule's flag
    EXPECT_EQ(renewed->Valor().cachedBruto(), "");
}
