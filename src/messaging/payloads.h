#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TMaquina;

// One publication with its retain flag.
struct TPublication {
    QString topic;
    QString payload;
    bool retain = false;
    bool operator==(const TPublication&) const = default;
};

// The payloads the agents and the installation exchange with the cloud, built in one place.
namespace payloads {

// The executable's version as major.minor.release.
QString Versao();

// Name|protocol;address;port|standard time-zone bias in minutes (UTC minus local time).
QString InfoV2(const TMaquina& maquina);

// "info|" + serial.
QString UpdateNotice(const QString& serial);

// VERSAO, FABRICANTE, LINHA, MODELO (retained), INFOv2 and SRV/UPDATE, in this order.
QList<TPublication> MachineAnnouncement(const TMaquina& maquina);

// "meltrix_" + the computer name.
QString ClientName(const QString& computerName);

// The text handed to the pipeline for a DATAINPUT payload: local clock with a final Z, "|".
QString DataInputText(const QDateTime& now, const QString& payload);

// A TELNET chunk; one space is added when topic and payload together are exactly 125
// characters long.
QString TelnetPayload(const QString& topic, const QString& chunk);

// A fresh serial request id: a GUID without braces and dashes (32 hexadecimal digits).
QString SerialRequestId();

// Catalogue records: records separated by "|", fields by ";". Blank records are skipped.
QList<QStringList> CatalogueRecords(const QString& payload);

// ---- what the cloud sends

// A SUBSCRIBE payload, "<id>|<ISO 8601 time>": the subscription's id and its expiry, 20
// minutes after that time. Nothing when the payload has not exactly two fields; throws
// MeltrixError when the time cannot be read.
struct TSubscription {
    QString id;
    QDateTime expiry;  // UTC
};
std::optional<TSubscription> ParseSubscribe(const QString& payload);

// A SET_PARAM payload: whether "LOG_TELNET:..." turns the raw-line forwarding on ("TRUE"
// anywhere in it) or off; nothing for any other parameter.
std::optional<bool> LogTelnetSwitch(const QString& payload);

// One element of a LAST_VALUES array: a rule's name, its value and the time of the value.
struct TLastValue {
    QString regra;
    QString valor;
    QDateTime dataHora;  // UTC
};
// The elements of a LAST_VALUES payload, in order; nothing when it is not a JSON array.
// Throws MeltrixError naming the first element whose "regra", "valor" or "datahora" is
// missing, is not text, or (the time) cannot be read: then none is used.
std::optional<QList<TLastValue>> ParseLastValues(const QString& payload);

// One GETMACHINES/RESPONSE line per machine: serial, statuses and name, each ending CR LF.
QString MachineReportLine(const QString& serial, const QString& mqttStatus, const QString& telnetStatus,
                          const QString& nome);

}  // namespace payloads
