/*
 * Implements the machine side of the Brelk poll protocol for shdr-sim. ParsePoll turns a received
 * line into key and parameter items. answer looks each key up in the shared TMachineValues and
 * builds the reply. valuesFor moves the alarm field last; then plainAnswer puts a local time stamp
 * in front, or encipheredAnswer enciphers the record through cipher. When the combined cipher text
 * contains the marker, encipheredAnswer splits the record into one line per field.
 */
#include "shdr-sim/brelk_responder.h"

#include "util/cipher.h"
#include "util/clock.h"
#include "util/date_time.h"
#include "util/error.h"

#include <algorithm>

namespace {

const QString LineEnd = QStringLiteral("\r\n");
const QString Get = QStringLiteral("GET");

QString Marker() { return QString::fromUtf16(cipher::Marker); }

// key|value|key|value: what follows the time stamp and its "|" in a record.
QString RecordText(const TTagValues& fields) {
    QStringList parts;
    for (const TTagValue& field : fields) parts << field.first << field.second;
    return parts.join(u'|');
}

QList<TPollItem> ItemsOf(const QStringList& parts, qsizetype first) {
    QList<TPollItem> items;
    // Items are taken in pairs from index first; a trailing key with no partner gets an empty
    // parameter. For example, "|H1|x|SPINDLE" gives (H1, x) and (SPINDLE, "").
    for (qsizetype i = first; i < parts.size(); i += 2) items.append({parts.at(i), parts.value(i + 1)});
    return items;
}

// The agent splits a received block at every marker, so a line whose cipher text happens to
// contain the marker would reach it cut in two.
bool MarkerInsideCipherText(const QString& line) { return line.indexOf(Marker(), Marker().size()) >= 0; }

QStringList RecordsOf(const QString& wire) { return cipher::DecriptarTexto(wire).split(LineEnd, Qt::SkipEmptyParts); }

}  // namespace

TBrelkResponder::TBrelkResponder(TMachineValues& values, bool plainAnswers)
    : FValues(values), FPlainAnswers(plainAnswers) {}

std::optional<QList<TPollItem>> TBrelkResponder::ParsePoll(const QString& line) {
    if (line.startsWith(u'|')) return ItemsOf(line.split(u'|'), 1);
    if (!line.startsWith(Marker())) return std::nullopt;

    QString plain = cipher::DecriptarTexto(line);
    plain.remove(u'\r').remove(u'\n');
    // Drops the time stamp before the first "|"; without any "|", indexOf gives -1 and the whole
    // text is kept.
    const QStringList parts = plain.mid(plain.indexOf(u'|') + 1).split(u'|');
    if (parts.first() != Get) return std::nullopt;
    return ItemsOf(parts, 1);
}

TBrelkResponder::TAnswer TBrelkResponder::answer(const QList<TPollItem>& items) {
    const TTagValues fields = valuesFor(items);
    if (fields.isEmpty()) return {};
    return FPlainAnswers ? plainAnswer(fields) : encipheredAnswer(fields);
}

TTagValues TBrelkResponder::valuesFor(const QList<TPollItem>& items) {
    TTagValues fields;
    for (const TPollItem& item : items)
        if (!item.key.isEmpty()) fields.append({item.key, FValues.valueOf(item.key)});
    const QString alarm = FValues.tags().alarm;
    // The stable partition keeps the other fields in request order, so [ALARME, H1, SPINDLE]
    // becomes [H1, SPINDLE, ALARME]; the name match ignores letter case.
    std::stable_partition(fields.begin(), fields.end(), [&alarm](const TTagValue& field) {
        return field.first.compare(alarm, Qt::CaseInsensitive) != 0;
    });
    return fields;
}

TBrelkResponder::TAnswer TBrelkResponder::plainAnswer(const TTagValues& fields) const {
    const QString record = date_time::IsoLocalWithZ(Clock::now()) + u'|' + RecordText(fields);
    return {record + LineEnd, {record}, {}};
}

TBrelkResponder::TAnswer TBrelkResponder::encipheredAnswer(const TTagValues& fields) const {
    TAnswer answer;
    TTagValues sendable;
    for (const TTagValue& field : fields) {
        try {
            // Each field is enciphered alone only as a trial, and the result is discarded. A field
            // whose trial throws goes to dropped with the reason and is left out of the line.
            cipher::Encriptar(RecordText({field}));
            sendable.append(field);
        } catch (const MeltrixError& error) {
            answer.dropped.append(RecordText({field}) + QStringLiteral(": ") + error.message());
        }
    }
    if (sendable.isEmpty()) return answer;

    const QString line = cipher::EncriptarLinha(RecordText(sendable));
    // The search starts after the line's own leading marker, so only a marker inside the cipher
    // text triggers the split into one line per field.
    if (!MarkerInsideCipherText(line)) {
        answer.wire = line + LineEnd;
    } else {
        for (const TTagValue& field : sendable) {
            const QString single = cipher::EncriptarLinha(RecordText({field}));
            if (MarkerInsideCipherText(single))
                answer.dropped.append(RecordText({field}) + QStringLiteral(": its cipher text contains \"") + Marker() +
                                      u'"');
            else
                answer.wire += single + LineEnd;
        }
    }
    // The records come from deciphering the wire just built, so the log shows what the agent would
    // read rather than what was meant to be sent.
    answer.records = RecordsOf(answer.wire);
    return answer;
}
