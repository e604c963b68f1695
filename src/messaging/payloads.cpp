/*
 * Builds the text payloads this program sends to the cloud (version, machine info, announcements,
 * client name, report lines) and reads the ones the cloud sends back (SUBSCRIBE, SET_PARAM,
 * LAST_VALUES). Every function is free-standing and keeps no state, so they can be called in any
 * order. Building is plain concatenation with "|" and ";" separators. Parsing returns nothing for
 * a payload of the wrong shape, and throws MeltrixError only for content that cannot be read.
 */
#include "messaging/payloads.h"

#include "publishing/topics.h"
#include "settings/maquina.h"
#include "util/date_time.h"
#include "util/error.h"
#include "util/hex_ids.h"
#include "util/text.h"
#include "util/version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace payloads {

namespace {
// TelnetPayload compares the topic and chunk lengths together against this value: a 20-character
// topic with a 105-character chunk gives the chunk plus one space.
constexpr int TelnetPaddedLength = 125;
constexpr qint64 SubscriptionMinutes = 20;  // a subscription lasts this long after its time
}  // namespace

QString Versao() {
    return QStringLiteral("%1.%2.%3")
        .arg(meltrix_version::Major)
        .arg(meltrix_version::Minor)
        .arg(meltrix_version::Release);
}

QString InfoV2(const TMaquina& maquina) {
    // The offset is negated, so a standard offset of -180 minutes is written as 180.
    return maquina.Nome() + u'|' + maquina.Protocolo() + u';' + maquina.Endereco() + u';' +
           QString::number(maquina.Porta()) + u'|' + QString::number(-date_time::StandardOffsetMinutes());
}

QString UpdateNotice(const QString& serial) { return QStringLiteral("info|") + serial; }

QList<TPublication> MachineAnnouncement(const TMaquina& maquina) {
    const QString& serial = maquina.Serial();
    // SrvUpdate's topic carries no serial; the serial travels in UpdateNotice's payload instead.
    return {
        {topics::Versao(serial), Versao(), true},         {topics::Fabricante(serial), maquina.IDFabricante(), true},
        {topics::Linha(serial), maquina.IDLinha(), true}, {topics::Modelo(serial), maquina.IDModelo(), true},
        {topics::InfoV2(serial), InfoV2(maquina), false}, {topics::SrvUpdate(), UpdateNotice(serial), false},
    };
}

QString ClientName(const QString& computerName) { return QStringLiteral("meltrix_") + computerName; }

QString DataInputText(const QDateTime& now, const QString& payload) {
    return date_time::IsoLocalWithZ(now) + u'|' + payload;
}

QString TelnetPayload(const QString& topic, const QString& chunk) {
    return topic.size() + chunk.size() == TelnetPaddedLength ? chunk + u' ' : chunk;
}

QString SerialRequestId() { return hex_ids::NewGuid(); }

QList<QStringList> CatalogueRecords(const QString& payload) {
    QList<QStringList> records;
    for (const QString& record : payload.split(u'|')) {
        // The record is trimmed only for this test and split as it stands, so fields keep their
        // spaces: "a;b| |c" gives ["a","b"] and ["c"], and an empty payload gives no records.
        if (text::Trim(record).isEmpty()) continue;
        records.append(record.split(u';'));
    }
    return records;
}

QString MachineReportLine(const QString& serial, const QString& mqttStatus, const QString& telnetStatus,
                          const QString& nome) {
    return serial + QStringLiteral(" - StatusMQTT: ") + mqttStatus + QStringLiteral(" - StatusTelnet: ") +
           telnetStatus + QStringLiteral(" - Machine: ") + nome + QStringLiteral("\r\n");
}

std::optional<TSubscription> ParseSubscribe(const QString& payload) {
    const QStringList parts = payload.split(u'|');
    // Both "id" without a "|" and "id|t|x" give nothing.
    if (parts.size() != 2) return std::nullopt;
    // A time of 10:00 UTC gives an expiry of 10:20 UTC.
    return TSubscription{parts[0], date_time::ParseIsoToUtc(parts[1]).addSecs(SubscriptionMinutes * 60)};
}

std::optional<bool> LogTelnetSwitch(const QString& payload) {
    if (!payload.startsWith(QStringLiteral("LOG_TELNET:"))) return std::nullopt;
    // The match is case-sensitive: "LOG_TELNET:true" turns forwarding off.
    return payload.contains(QStringLiteral("TRUE"));
}

std::optional<QList<TLastValue>> ParseLastValues(const QString& payload) {
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
    // Invalid JSON also lands here, since it gives a null document.
    if (!document.isArray()) return std::nullopt;
    const auto required = [](const QJsonObject& element, const QString& key) {
        const QJsonValue value = element.value(key);
        if (!value.isString())
            throw MeltrixError(QStringLiteral("LAST_VALUES: \"%1\" ausente ou não é texto").arg(key));
        return value.toString();
    };
    QList<TLastValue> values;
    for (const QJsonValue& value : document.array()) {
        // An element that is not an object becomes an empty object, so it throws on "regra". A
        // throw leaves the loop, so no partial list is returned.
        const QJsonObject element = value.toObject();
        values.append({required(element, QStringLiteral("regra")), required(element, QStringLiteral("valor")),
                       date_time::ParseIsoToUtc(required(element, QStringLiteral("datahora")))});
    }
    return values;
}

}  // namespace payloads
