/*
 * Checks that serial requests sent over the installation's broker link are matched to machine rows
 * by key. Each request publishes a key on /IoT/GETSERIAL and records key to row ID in the wait
 * list. Each answer on /IoT/SERIALGERADO/<key> writes the serial into that row and saves the list
 * file.
 */
#include "host/serial_requests.h"

#include "host/installation_link_fixture.h"
#include "settings/machines.h"
#include "support/qt_printers.h"
#include "util/app_paths.h"

#include <QDir>
#include <QFile>

namespace {

class SerialRequestsTest : public InstallationLinkTest {
protected:
    void SetUp() override {
        InstallationLinkTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(app_paths::BaseFolder()));
        // Each test starts from no saved list and three rows, of which only Lathe has a serial,
        // SN1.
        QFile::remove(app_paths::ListFile());
        for (const QString nome : {"Drill", "Lathe", "Mill"}) {
            TMachineRow row = TMachineRow::NewMachine();
            row.ID = list->GetNextID();
            row.Nome = nome;
            if (nome == "Lathe") row.Serial = "SN1";
            machines.append(row);
        }
    }

    void TearDown() override {
        TMachines::resetInstance();
        QFile::remove(app_paths::ListFile());
        InstallationLinkTest::TearDown();
    }

    int IDOf(const QString& nome) const {
        for (int position = 0; position < machines.count(); ++position)
            if (machines.at(position).Nome == nome) return machines.at(position).ID;
        // Returns -1 when no row has that name.
        return -1;
    }

    // list must be declared before requests, which takes *list, because members are initialised in
    // declaration order.
    std::shared_ptr<IMachines> list = TMachines::initialise(machines);
    TSerialRequests requests{link, machines, *list};
};

}  // namespace

// Answers may come in any order; each reaches the row that waits for its key, and a row
// deleted meanwhile takes nothing. The current row stays where it was.
TEST_F(SerialRequestsTest, EachAnswerReachesTheRowThatWaitsForItsKey) {
    // With no broker connection the request returns an empty key and nothing waits.
    EXPECT_EQ(requests.request(IDOf("Drill")), "");  // not connected
    EXPECT_TRUE(requests.waitList().isEmpty());

    Connect();
    machines.setCurrentRow(machines.indexOfSerial("SN1"));
    const QString drillKey = requests.request(IDOf("Drill"));
    const QString millKey = requests.request(IDOf("Mill"));
    ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn("/IoT/GETSERIAL").size() == 2; }));
    EXPECT_EQ(Payloads(observer.messagesOn("/IoT/GETSERIAL")), QStringList({drillKey, millKey}));
    EXPECT_EQ(requests.waitList(), (QHash<QString, int>{{drillKey, IDOf("Drill")}, {millKey, IDOf("Mill")}}));
    // Mill's row is removed before its answer arrives, so that answer must be dropped.
    machines.removeAt(machines.indexOfID(IDOf("Mill")));

    ASSERT_TRUE(observer.publish("/IoT/SERIALGERADO/" + millKey, "MILLSERIAL"));
    // The spaces are trimmed and the letters upper-cased, giving AB12CD.
    ASSERT_TRUE(observer.publish("/IoT/SERIALGERADO/" + drillKey, " ab12cd "));
    WaitUntilHandled();
    EXPECT_TRUE(requests.waitList().isEmpty());
    EXPECT_EQ(machines.at(machines.indexOfID(IDOf("Drill"))).Serial, "AB12CD");
    EXPECT_EQ(machines.count(), 2);
    EXPECT_EQ(machines.currentRow(), machines.indexOfSerial("SN1"));
    QFile saved(app_paths::ListFile());
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("AB12CD:"));
}
