#pragma once

#include <QHash>
#include <QString>

class IMachines;
class TInstallationLink;
class TMachineTable;

// Asks the cloud for new machine serials. Each request has a key of its own; the cloud answers
// on that key's topic, and the machine row that waits for the key takes the serial, after which
// the machine list is saved. The table's current row stays where it was. Main thread only.
class TSerialRequests {
public:
    // Every argument must outlive the requests.
    TSerialRequests(TInstallationLink& link, TMachineTable& machines, IMachines& list);

    // Only while connected. Returns the request key, or an empty text when nothing was sent.
    QString request(int machineID);
    // Request key -> machine ID, for the requests not answered yet.
    const QHash<QString, int>& waitList() const { return FWaitList; }

private:
    void answered(const QString& key, const QString& serial);
    void assign(int machineID, const QString& serial);

    TInstallationLink& FLink;
    TMachineTable& FMaquinas;
    IMachines& FList;
    QHash<QString, int> FWaitList;
};
