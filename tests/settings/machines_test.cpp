/*
 * Tests for TMachines, the single IMachines instance that hands out row identifiers and loads and
 * saves a TMachineTable from the file at app_paths::ListFile. The file holds records separated by
 * "|" and ends in CRLF. Each record has colon-separated Serial, Endereco, Porta, Protocolo, Nome,
 * IDFabricante, IDLinha, IDModelo and EnviarStorage. Loading rebuilds the table, gives each row a
 * fresh ID from the instance counter, and returns one message per damaged record. initialise must
 * come before instance; a later initialise returns the same instance bound to the new table.
 * resetInstance drops the instance, so each test starts with a new counter.
 */
#include "settings/machines.h"

#include "util/app_paths.h"
#include "util/error.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

class Machines : public ::testing::Test {
protected:
    // The base folder must exist for the list file; removing the file and resetting the instance
    // keep earlier tests from leaking state.
    void SetUp() override {
        QDir().mkpath(app_paths::BaseFolder());
        removeListFile();
        TMachines::resetInstance();
        machines = TMachines::initialise(table);
    }

    void TearDown() override {
        TMachines::resetInstance();
        removeListFile();
    }

    // A test may leave a folder at the list path, which QFile::remove alone would not delete.
    static void removeListFile() {
        const QString path = app_paths::ListFile();
        if (QFileInfo(path).isDir()) QDir(path).removeRecursively();
        QFile::remove(path);
    }

    static void writeListFile(const QByteArray& bytes) {
        QFile file(app_paths::ListFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static QByteArray listFile() {
        QFile file(app_paths::ListFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A row as the file keeps it: no run identifier, no statuses or looked-up names.
    static TMachineRow Stored(const QString& serial, const QString& endereco, int porta, const QString& protocolo,
                              const QString& nome, const QString& fabricante, const QString& linha,
                              const QString& modelo, bool enviarStorage) {
        TMachineRow row;
        row.Serial = serial;
        row.Endereco = endereco;
        row.Porta = porta;
        row.Protocolo = protocolo;
        row.Nome = nome;
        row.IDFabricante = fabricante;
        row.IDLinha = linha;
        row.IDModelo = modelo;
        row.EnviarStorage = enviarStorage;
        return row;
    }

    // IDs depend on the instance counter, so rows are compared with ID set to zero.
    std::vector<TMachineRow> rowsWithoutIDs() const {
        std::vector<TMachineRow> rows;
        for (int position = 0; position < table.count(); ++position) {
            rows.push_back(table.at(position));
            rows.back().ID = 0;
        }
        return rows;
    }

    std::vector<int> ids() const {
        std::vector<int> result;
        for (int position = 0; position < table.count(); ++position) result.push_back(table.at(position).ID);
        return result;
    }

    // Members are destroyed in reverse order, so machines releases the instance before table goes.
    TMachineTable table;
    std::shared_ptr<IMachines> machines;
};

}  // namespace

TEST_F(Machines, IsOneInstanceReachedAfterInitialise) {
    TMachines::resetInstance();
    try {
        TMachines::instance();
        FAIL() << "instance before initialise";
    } catch (const MeltrixError& error) {
        // Calling instance before initialise throws with this exact message.
        EXPECT_EQ(error.message(), "TMachines is not initialized");
    }

    const auto first = TMachines::initialise(table);
    EXPECT_EQ(first->GetNextID(), 0);
    TMachineTable other;
    // A one-record file, written before the second initialise, shows which table that call binds.
    writeListFile("SN1:h:1:MTConnect:N:1:2:3:False|\r\n");
    const auto second = TMachines::initialise(other);
    EXPECT_EQ(second, first);
    EXPECT_EQ(TMachines::instance(), first);
    // The record loads into other, the table passed second, while the first table stays empty.
    EXPECT_TRUE(second->loadFromDisk().isEmpty());
    EXPECT_EQ(other.count(), 1);
    EXPECT_EQ(table.count(), 0);
    EXPECT_EQ(other.at(0).ID, 1);  // the counter belongs to the instance
}

TEST_F(Machines, HandsOutIdentifiersFromZero) {
    EXPECT_EQ(machines->GetNextID(), 0);
    EXPECT_EQ(machines->GetNextID(), 1);
    EXPECT_EQ(machines->GetNextID(), 2);
    // resetInstance discards the counter, so a new instance starts again at 0.
    TMachines::resetInstance();
    EXPECT_EQ(TMachines::initialise(table)->GetNextID(), 0);
}

TEST_F(Machines, SavesTheWholeTableAsOneLineInNomeOrder) {
    // Mill is appended first but the table sorts by Nome, so Lathe 1 is written first. Booleans
    // are written as False or True, and the text ends with CRLF.
    table.append(Stored("D4E5F6", "192.168.0.11", 7000, "BrelkProtocol", "Mill", "12", "35", "57", false));
    table.append(Stored("A1B2C3", "192.168.0.10", 7878, "MTConnect", "Lathe 1", "12", "34", "56", false));
    EXPECT_TRUE(machines->saveToDisk());
    EXPECT_EQ(listFile(),
              "A1B2C3:192.168.0.10:7878:MTConnect:Lathe 1:12:34:56:False|"
              "D4E5F6:192.168.0.11:7000:BrelkProtocol:Mill:12:35:57:False|\r\n");

    // An empty table still writes a CRLF, and that file loads as no rows with no problems.
    table.clear();
    EXPECT_TRUE(machines->saveToDisk());
    EXPECT_EQ(listFile(), "\r\n");
    EXPECT_TRUE(machines->loadFromDisk().isEmpty());
    EXPECT_EQ(table.count(), 0);
}

TEST_F(Machines, SavedListLoadsBackUnchanged) {
    // Empty fields, ports 0, -1 and 65535, a name with outer spaces and non-ASCII text must all
    // survive a save and a load.
    const std::vector<TMachineRow> saved = {
        Stored("SN0", "", 0, "", "", "", "", "", false),
        Stored("SN1", "10.0.0.5", 7878, "MTConnect", "", "F", "L", "M", true),
        Stored("SN3", "h", -1, "BrelkProtocol", " spaced name ", "", "", "", true),
        Stored("SN2", "cnc.local", 65535, "MQTT", QString::fromUtf16(u"Torno ação ✓"), "1", "2", "3", false),
    };  // in table order
    for (const TMachineRow& row : saved) table.append(row);
    table.setStatus(1, "Online", "Connected", "info");  // statuses are not kept in the file
    machines->saveToDisk();

    table.clear();
    EXPECT_TRUE(machines->loadFromDisk().isEmpty());
    EXPECT_EQ(rowsWithoutIDs(), saved);
}

TEST_F(Machines, LoadsShortAndDamagedRecordsKeepingWhatCanBeRead) {
    struct Case {
        QByteArray file;
        std::vector<TMachineRow> rows;
        int problems;
    };
    // A record short of nine fields loads what it has and reports one problem. A port that is not
    // a number loads as 0 and adds a problem. An unknown storage word loads as false and is
    // reported. Junk with fewer than three fields is skipped and reported, while an empty record
    // between two bars is passed over silently. The serial is trimmed and upper-cased as rows are
    // added.
    const Case cases[] = {
        {"SN1:10.0.0.5:7878|", {Stored("SN1", "10.0.0.5", 7878, "", "", "", "", "", false)}, 1},
        {"SN1:10.0.0.5:7878:MTConnect:Lathe|",
         {Stored("SN1", "10.0.0.5", 7878, "MTConnect", "Lathe", "", "", "", false)},
         1},
        {"SN1:10.0.0.5:7878:MTConnect:Lathe:12|",
         {Stored("SN1", "10.0.0.5", 7878, "MTConnect", "Lathe", "12", "", "", false)},
         1},
        {"SN1:10.0.0.5:abc:MTConnect|", {Stored("SN1", "10.0.0.5", 0, "MTConnect", "", "", "", "", false)}, 2},
        {"SN1:h:1:P:N:F:L:M:True|\r\n", {Stored("SN1", "h", 1, "P", "N", "F", "L", "M", true)}, 0},
        {"SN1:h:1:P:N:F:L:M:False:true|", {Stored("SN1", "h", 1, "P", "N", "F", "L", "M", true)}, 0},
        {"SN1:h:1:P:N:F:L:M:maybe|", {Stored("SN1", "h", 1, "P", "N", "F", "L", "M", false)}, 1},
        {"SN1:h:1:P:N:F:L:M:1:0:extra|", {Stored("SN1", "h", 1, "P", "N", "F", "L", "M", false)}, 1},
        // Without the final "|", and with records on lines of their own.
        {"SN1:h:1:P:N:F:L:M:False\r\n", {Stored("SN1", "h", 1, "P", "N", "F", "L", "M", false)}, 0},
        {"sn1 :h:1:P:A:F:L:M:False|\r\nsn2:h:2:P:B:F:L:M:False|\r\n",
         {Stored("SN1", "h", 1, "P", "A", "F", "L", "M", false), Stored("SN2", "h", 2, "P", "B", "F", "L", "M", false)},
         0},
        {"junk|SN2:h:2:MQTT:N:1:2:3:False||x:y|", {Stored("SN2", "h", 2, "MQTT", "N", "1", "2", "3", false)}, 2},
        {"", {}, 0},
        {"\r\n", {}, 0},
    };
    for (const Case& c : cases) {
        writeListFile(c.file);
        const QStringList problems = machines->loadFromDisk();
        EXPECT_EQ(rowsWithoutIDs(), c.rows) << c.file.toStdString();
        EXPECT_EQ(problems.size(), c.problems) << c.file.toStdString() << "\n" << problems.join('\n').toStdString();
    }
}

TEST_F(Machines, ReportsEachDamagedRecordByNumberAndText) {
    // Each problem names the record by its position, counting from 1, and quotes its text.
    writeListFile("SN1:h:abc:P:N:F:L:M:False|oops|");
    EXPECT_EQ(machines->loadFromDisk(),
              QStringList({"[TMachines.loadFromDisk] Record 1 \"SN1:h:abc:P:N:F:L:M:False\": "
                           "port \"abc\" is not a number, loaded as 0",
                           "[TMachines.loadFromDisk] Record 2 \"oops\": fewer than three fields, skipped"}));
}

TEST_F(Machines, LoadsInNomeOrderWithFreshIdentifiersEachTime) {
    // IDs follow file order, so Mill, Lathe and drill get 0, 1 and 2, and then the rows are sorted
    // by Nome without regard to case.
    writeListFile("M:h:1:P:Mill:F:L:M:False|L:h:1:P:Lathe:F:L:M:False|D:h:1:P:drill:F:L:M:False|");
    machines->loadFromDisk();
    EXPECT_EQ(table.at(0).Serial, "D");
    EXPECT_EQ(table.at(1).Serial, "L");
    EXPECT_EQ(table.at(2).Serial, "M");
    EXPECT_EQ(ids(), (std::vector<int>{2, 1, 0}));  // given in file order
    EXPECT_EQ(table.currentRow(), 0);

    // A second load takes fresh IDs from the same counter, 3 to 5.
    machines->loadFromDisk();
    EXPECT_EQ(ids(), (std::vector<int>{5, 4, 3}));
}

TEST_F(Machines, ReadsAListWrittenInTheWindowsCodePage) {
    // The Nome bytes here are not valid UTF-8, and the expected value shows they are read in the
    // Windows code page.
    writeListFile("SN1:h:1:MTConnect:M\xE1quina \x80:F:L:M:False|\r\n");
    machines->loadFromDisk();
    ASSERT_EQ(table.count(), 1);
    EXPECT_EQ(table.at(0).Nome, QString::fromUtf16(u"Máquina €"));
}

TEST_F(Machines, MissingFileEmptiesTheTable) {
    // A missing file is not an error: the table is emptied and no problems are returned.
    table.append(Stored("SN1", "h", 1, "P", "N", "F", "L", "M", false));
    EXPECT_TRUE(machines->loadFromDisk().isEmpty());
    EXPECT_EQ(table.count(), 0);
}

TEST_F(Machines, UnreadableOrUnwritableFileRaisesAndKeepsTheTable) {
    table.append(Stored("SN1", "h", 1, "P", "N", "F", "L", "M", false));
    // A folder at the list path makes both load and save throw, and the failed load leaves the row
    // in place.
    QDir().mkpath(app_paths::ListFile());  // a folder where the file should be
    EXPECT_THROW(machines->loadFromDisk(), MeltrixError);
    EXPECT_EQ(table.count(), 1);
    EXPECT_THROW(machines->saveToDisk(), MeltrixError);
}

TEST_F(Machines, RemovesBySerialOrTheCurrentRow) {
    struct Case {
        QString serial;
        int current;
        bool removed;
        QStringList left;
    };
    // The serial must match exactly, so b2 removes nothing, and neither does Z9 even with a
    // current row. An empty serial removes the current row, or nothing when no row is current.
    const Case cases[] = {
        {"B2", -1, true, {"A1", "C3"}}, {"b2", -1, false, {"A1", "B2", "C3"}}, {"Z9", 0, false, {"A1", "B2", "C3"}},
        {"", 2, true, {"A1", "B2"}},    {"", -1, false, {"A1", "B2", "C3"}},
    };
    for (const Case& c : cases) {
        // The table is refilled for each case, so every case starts with A1, B2 and C3.
        table.replaceAll({Stored("A1", "h", 1, "P", "a", "", "", "", false),
                          Stored("B2", "h", 1, "P", "b", "", "", "", false),
                          Stored("C3", "h", 1, "P", "c", "", "", "", false)});
        table.setCurrentRow(c.current);
        EXPECT_EQ(machines->remove(c.serial), c.removed) << c.serial.toStdString();
        QStringList left;
        for (int position = 0; position < table.count(); ++position) left << table.at(position).Serial;
        EXPECT_EQ(left, c.left) << c.serial.toStdString();
    }
}

TEST_F(Machines, RefusesToWorkOnATableThatIsGone) {
    {
        TMachineTable shortLived;
        // This rebinds the shared instance, which machines also points to, to shortLived; once
        // shortLived is destroyed, load, save and remove all throw.
        TMachines::initialise(shortLived);
    }
    EXPECT_THROW(machines->loadFromDisk(), MeltrixError);
    EXPECT_THROW(machines->saveToDisk(), MeltrixError);
    EXPECT_THROW(machines->remove("X"), MeltrixError);
}
