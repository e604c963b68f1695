#include "host/serial_requests.h"

#include "host/installation_link.h"
#include "messaging/payloads.h"
#include "publishing/topics.h"
#include "settings/machine_table.h"
#include "settings/machines.h"
#include "util/error.h"
#include "util/text.h"

namespace {

// Puts the table's cursor back on the row with the remembered ID (the first row when that
// row is gone), also when the work in between failed.
class TCurrentRowKeeper {
public:
    explicit TCurrentRowKeeper(TMachineTable& table)
        : FTable(table), FRememberedID(table.currentRow() >= 0 ? table.at(table.currentRow()).ID : -1) {}
    ~TCurrentRowKeeper() {
        const int position = FRememberedID >= 0 ? FTable.indexOfID(FRememberedID) : -1;
        FTable.setCurrentRow(position >= 0 ? position : 0);
    }
    TCurrentRowKeeper(const TCurrentRowKeeper&) = delete;
    TCurrentRowKeeper& operator=(const TCurrentRowKeeper&) = delete;

private:
    TMachineTable& FTable;
    int FRememberedID;
};

}  // namespace

TSerialRequests::TSerialRequests(TInstallationLink& link, TMachineTable& machines, IMachines& list)
    : FLink(link), FMaquinas(machines), FList(list) {}

QString TSerialRequests::request(int machineID) {
    if (!FLink.isConnected()) return {};
    const QString key = payloads::SerialRequestId();
    FWaitList.insert(key, machineID);
    FLink.awaitAnswer(topics::SerialGerado(key), [this, key](const QString& serial) { answered(key, serial); });
    FLink.publish(topics::GetSerial(), key);
    return key;
}

void TSerialRequests::answered(const QString& key, const QString& serial) { assign(FWaitList.take(key), serial); }

// A row deleted while its serial was on the way changes nothing.
void TSerialRequests::assign(int machineID, const QString& serial) {
    const TCurrentRowKeeper keeper(FMaquinas);
    const int position = FMaquinas.indexOfID(machineID);
    if (position < 0) return;
    // A blank serial would keep every agent of the installation from starting.
    if (text::Trim(serial).isEmpty())
        throw MeltrixError(QStringLiteral("[TFormPrincipal.SERIALGERADO] Serial vazio recebido para a máquina ") +
                           FMaquinas.at(position).Nome);
    TMachineRow row = FMaquinas.at(position);
    row.Serial = serial;
    FMaquinas.update(position, row);
    FList.saveToDisk();
}
