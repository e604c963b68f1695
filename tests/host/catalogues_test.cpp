/*
 * Tests TCatalogues, which registers three topics on TCloudRoutes and, for each dispatched
 * payload, replaces one catalogue table and renames the machine rows it knows. A payload holds
 * records split by '|' with fields split by ';'. Manufacturers read id;name, lines read a second
 * field first (F1;A1;Linha Um gives A1, F1, Linha Um), and models read a skipped field, the second
 * field, id and name. A record with too few fields is logged with the danger flag and dropped.
 */
#include "host/catalogues.h"

#include "agents/cloud_routes.h"
#include "host/quit_watch.h"
#include "settings/machine_table.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

using TCatalogo = TCatalogues::TCatalogo;

// Each row sets its three ids to the same value and its three names to the same value, so one row
// serves every catalogue's case; the serial is the upper-cased name.
TMachineRow Row(const QString& nome, const QString& id, const QString& name) {
    TMachineRow row;
    row.Nome = nome;
    row.Serial = nome.toUpper();
    row.IDFabricante = row.IDLinha = row.IDModelo = id;
    row.Fabricante = row.Linha = row.Modelo = name;
    return row;
}

class CataloguesTest : public ::testing::Test {
protected:
    void SetUp() override {
        machines.append(Row("Lathe", "A1", "old"));
        machines.append(Row("Mill", "B2", "kept"));
        // Routes are added here because routes is declared after catalogues and only exists once
        // both are built.
        catalogues.addRoutes(routes);
    }

    TMachineTable machines;
    QStringList logged;
    TQuitWatch quit;
    TCatalogues catalogues{machines,
                           [this](const QString& message, bool danger) {
                               // The danger flag is appended as text so the expected log line can
                               // check it.
                               logged << message + (danger ? QStringLiteral(" (danger)") : QString());
                           },
                           quit};
    TCloudRoutes routes;
};

}  // namespace

TEST_F(CataloguesTest, EachListHasItsTopicInOrder) {
    EXPECT_EQ(routes.topics(), QStringList({"/IoT/FABRICANTES", "/IoT/LINHAS", "/IoT/MODELOS"}));
}

// A list replaces its table whole; a row whose identifier it holds (letter case aside) takes
// the entry's name, the others keep theirs; an incomplete record is logged and left out.
TEST_F(CataloguesTest, AListReplacesItsTableAndNamesTheMachinesItKnows) {
    const struct {
        TCatalogo catalogo;
        QString topic;
        QString payload;
        QList<TCatalogueEntry> entries;
        // Member pointer selecting which of the row's three name fields this catalogue writes.
        QString TMachineRow::*name;
        QString incomplete;
    } cases[] = {
        {TCatalogo::Fabricante,
         "/IoT/FABRICANTES",
         "a1;Fanuc|broken|F9;Okuma",
         {{"a1", "", "Fanuc"}, {"F9", "", "Okuma"}},
         &TMachineRow::Fabricante,
         "broken"},
        {TCatalogo::Linha,
         "/IoT/LINHAS",
         "F1;A1;Linha Um|F1;L9",
         {{"A1", "F1", "Linha Um"}},
         &TMachineRow::Linha,
         "F1;L9"},
        {TCatalogo::Modelo,
         "/IoT/MODELOS",
         "0;L1;a1;Modelo Um|0;L1;M7",
         {{"a1", "L1", "Modelo Um"}},
         &TMachineRow::Modelo,
         "0;L1;M7"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.topic.toStdString());
        logged.clear();
        // Fills the table with two complete four-field records first, so the size check below
        // proves the real payload replaced them instead of adding to them.
        ASSERT_TRUE(routes.dispatch(testCase.topic, "Z1;Z2;Z3;Z4|Z5;Z6;Z7;Z8"));  // replaced below
        // Selects row 1 so the test can see that the update moves the current row back to 0.
        machines.setCurrentRow(1);

        ASSERT_TRUE(routes.dispatch(testCase.topic, testCase.payload));
        const TCatalogueTable& table = catalogues.table(testCase.catalogo);
        ASSERT_EQ(table.count(), testCase.entries.size());
        for (int position = 0; position < table.count(); ++position)
            EXPECT_EQ(table.at(position), testCase.entries[position]);
        // Lathe holds A1, which the manufacturer payload sends as "a1", so the match ignores
        // letter case; Mill's B2 is in no payload and keeps "kept".
        EXPECT_EQ(machines.at(machines.indexOfSerial("LATHE")).*testCase.name, testCase.entries[0].NOME);
        EXPECT_EQ(machines.at(machines.indexOfSerial("MILL")).*testCase.name, "kept");
        EXPECT_EQ(machines.currentRow(), 0);
        // Exactly one line is logged per case: the short record, with the danger flag.
        EXPECT_EQ(logged, QStringList({"[TFormPrincipal.Catalogo] Registro incompleto ignorado em " + testCase.topic +
                                       ": " + testCase.incomplete + " (danger)"}));
    }
}
