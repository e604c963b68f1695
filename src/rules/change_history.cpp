#include "rules/change_history.h"

#include "util/date_time.h"
#include "util/prefetch.h"
#include "util/text.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

// A record is a change, or a line kept as it was read (one this format cannot rebuild).
enum TRecordFlags : std::uint8_t {
    Change = 0,
    Text = 1,
    PreviousUntranslated = 2,  // the translation equals the raw value and is not stored
    CurrentUntranslated = 4,
    TimeAsText = 8,  // the time as a history file wrote it (read back without converting it)
};

constexpr qsizetype TimeLength = 19;  // dd/mm/yyyy hh:nn:ss

QString Format(const QString& time, const QString& previousRaw, const QString& previous, const QString& currentRaw,
               const QString& current) {
    return QStringLiteral("[%1] %2 (%3) -> %4 (%5)").arg(time, previousRaw, previous, currentRaw, current);
}

// The change a formatted line stands for; formatting it again gives the same line.
struct TParsedChange {
    QString time, previousRaw, previous, currentRaw, current;
};

bool IsTimeText(QStringView text) {
    static constexpr char Shape[] = "00/00/0000 00:00:00";
    for (qsizetype i = 0; i < TimeLength; ++i) {
        const char expected = Shape[i];
        if (expected == '0' ? !text[i].isDigit() : text[i] != QLatin1Char(expected)) return false;
    }
    return true;
}

bool SplitValue(QStringView text, QString& raw, QString& translated) {
    const qsizetype open = text.lastIndexOf(u" (");
    if (open < 0 || !text.endsWith(u')')) return false;
    raw = text.left(open).toString();
    translated = text.mid(open + 2, text.size() - open - 3).toString();
    return true;
}

// Splitting at the first arrow and at each side's last opening parenthesis makes the parts
// give the line back exactly, whatever the values hold.
bool ParseLine(const QString& line, TParsedChange& change) {
    if (line.size() < TimeLength + 3 || line[0] != u'[' || line[TimeLength + 1] != u']' ||
        line[TimeLength + 2] != u' ' || !IsTimeText(QStringView(line).mid(1, TimeLength)))
        return false;
    const QStringView values = QStringView(line).mid(TimeLength + 3);
    const qsizetype arrow = values.indexOf(u" -> ");
    if (arrow < 0 || !SplitValue(values.left(arrow), change.previousRaw, change.previous) ||
        !SplitValue(values.mid(arrow + 4), change.currentRaw, change.current))
        return false;
    change.time = line.mid(1, TimeLength);
    return true;
}

}  // namespace

// Numbers as base-128 varints, texts as their UTF-8 length and bytes. The record is made in a
// buffer the thread keeps, so adding an entry allocates nothing once the buffer has grown.
class TChangeHistory::TWriter {
public:
    TWriter() : FRecord(buffer()) { FRecord.clear(); }
    void byte(std::uint8_t value) { FRecord.push_back(static_cast<char>(value)); }
    void number(std::uint64_t value) {
        while (value >= 0x80) {
            byte(static_cast<std::uint8_t>(value | 0x80));
            value >>= 7;
        }
        byte(static_cast<std::uint8_t>(value));
    }
    // The length is written first as the number of UTF-16 units, which is the UTF-8 length of
    // ASCII, and written again in the rare case the text is not ASCII.
    void text(const QString& value) {
        const std::size_t lengthAt = FRecord.size();
        number(static_cast<std::uint64_t>(value.size()));
        const std::size_t textAt = FRecord.size();
        text::AppendUtf8(value, FRecord);
        const std::size_t length = FRecord.size() - textAt;
        if (length == static_cast<std::size_t>(value.size())) return;
        const std::string utf8 = FRecord.substr(textAt);
        FRecord.resize(lengthAt);
        number(length);
        FRecord += utf8;
    }
    const std::string& record() const { return FRecord; }

private:
    static std::string& buffer() {
        thread_local std::string record;
        return record;
    }

    std::string& FRecord;
};

// Reads the records of the ring from a position on, across its end.
class TChangeHistory::TReader {
public:
    TReader(const std::vector<char>& ring, std::size_t at) : FRing(ring), FAt(at) {}
    std::uint8_t byte() {
        const auto value = static_cast<std::uint8_t>(FRing[FAt]);
        advance(1);
        return value;
    }
    std::uint64_t number() {
        std::uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            const std::uint8_t next = byte();
            value |= static_cast<std::uint64_t>(next & 0x7F) << shift;
            if (!(next & 0x80)) return value;
        }
    }
    QString text() {
        const auto size = static_cast<std::size_t>(number());
        const std::size_t first = std::min(size, FRing.size() - FAt);
        if (first == size) {
            const QString value = QString::fromUtf8(FRing.data() + FAt, static_cast<qsizetype>(size));
            advance(size);
            return value;
        }
        std::string joined(FRing.data() + FAt, first);
        joined.append(FRing.data(), size - first);
        advance(size);
        return QString::fromStdString(joined);
    }
    void skipText() { advance(static_cast<std::size_t>(number())); }
    std::size_t consumed() const { return FConsumed; }

private:
    // A step never passes the ring's end twice: no record is longer than the ring.
    void advance(std::size_t bytes) {
        FAt += bytes;
        if (FAt >= FRing.size()) FAt -= FRing.size();
        FConsumed += bytes;
    }

    const std::vector<char>& FRing;
    std::size_t FAt;
    std::size_t FConsumed = 0;
};

TChangeHistory::TChangeHistory(qsizetype capacity) : FCapacity(capacity) {}

void TChangeHistory::add(qint64 msecsSinceEpoch, const QString& previousRaw, const QString& previous,
                         const QString& currentRaw, const QString& current) {
    if (msecsSinceEpoch < 0) {
        addText(Format(date_time::DataHora(msecsSinceEpoch), previousRaw, previous, currentRaw, current));
        return;
    }
    TWriter writer;
    writer.byte(Change | valueFlags(previousRaw, previous, currentRaw, current));
    writer.number(static_cast<std::uint64_t>(msecsSinceEpoch / 1000));
    writeValues(writer, previousRaw, previous, currentRaw, current);
    append(writer.record());
}

// A history file holds a thousand lines per rule: they are split, not converted, so that a
// start with every history full stays quick.
void TChangeHistory::assign(const QStringList& lines) {
    clear();
    const qsizetype kept = std::min(lines.size(), FCapacity);
    for (qsizetype i = kept - 1; i >= 0; --i) {
        TParsedChange change;
        if (!ParseLine(lines[i], change)) {
            addText(lines[i]);
            continue;
        }
        TWriter writer;
        writer.byte(Change | TimeAsText |
                    valueFlags(change.previousRaw, change.previous, change.currentRaw, change.current));
        writer.text(change.time);
        writeValues(writer, change.previousRaw, change.previous, change.currentRaw, change.current);
        append(writer.record());
    }
}

void TChangeHistory::clear() {
    FBytes = {};
    FHead = 0;
    FUsed = 0;
    FCount = 0;
}

void TChangeHistory::prefetchEnd() const {
    if (FBytes.empty()) return;
    prefetch::ForWriting(FBytes.data() + endPosition());
}

std::uint8_t TChangeHistory::valueFlags(const QString& previousRaw, const QString& previous, const QString& currentRaw,
                                        const QString& current) {
    return (previous == previousRaw ? PreviousUntranslated : 0) | (current == currentRaw ? CurrentUntranslated : 0);
}

void TChangeHistory::writeValues(TWriter& writer, const QString& previousRaw, const QString& previous,
                                 const QString& currentRaw, const QString& current) {
    writer.text(previousRaw);
    if (previous != previousRaw) writer.text(previous);
    writer.text(currentRaw);
    if (current != currentRaw) writer.text(current);
}

void TChangeHistory::addText(const QString& line) {
    TWriter writer;
    writer.byte(Text);
    writer.text(line);
    append(writer.record());
}

void TChangeHistory::append(const std::string& record) {
    if (FCapacity <= 0) return;
    if (FCount == FCapacity) dropOldest();
    makeRoom(record.size());
    const std::size_t at = endPosition();
    const std::size_t first = std::min(record.size(), FBytes.size() - at);
    std::copy_n(record.begin(), first, FBytes.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(record.begin() + static_cast<std::ptrdiff_t>(first), record.end(), FBytes.begin());
    FUsed += record.size();
    ++FCount;
}

void TChangeHistory::dropOldest() {
    TReader reader(FBytes, FHead);
    const std::uint8_t flags = reader.byte();
    if (flags & Text) {
        reader.skipText();
    } else {
        if (flags & TimeAsText)
            reader.skipText();
        else
            reader.number();
        reader.skipText();
        if (!(flags & PreviousUntranslated)) reader.skipText();
        reader.skipText();
        if (!(flags & CurrentUntranslated)) reader.skipText();
    }
    FHead = (FHead + reader.consumed()) % FBytes.size();
    FUsed -= reader.consumed();
    --FCount;
}

// A ring: a full history drops its oldest record for each new one without moving the others.
// It grows by a quarter when a record does not fit, so it takes little more than its records.
void TChangeHistory::makeRoom(std::size_t recordSize) {
    if (FUsed + recordSize <= FBytes.size()) return;
    std::vector<char> grown(std::max(FUsed + recordSize, FUsed + FUsed / 4 + 64));
    const std::size_t first = std::min(FUsed, FBytes.size() - FHead);
    std::copy_n(FBytes.begin() + static_cast<std::ptrdiff_t>(FHead), first, grown.begin());
    std::copy_n(FBytes.begin(), FUsed - first, grown.begin() + static_cast<std::ptrdiff_t>(first));
    FBytes.swap(grown);
    FHead = 0;
}

QStringList TChangeHistory::lines() const {
    QStringList lines;
    lines.reserve(FCount);
    TReader reader(FBytes, FHead);
    for (qsizetype i = 0; i < FCount; ++i) {
        const std::uint8_t flags = reader.byte();
        if (flags & Text) {
            lines.append(reader.text());
            continue;
        }
        const QString time =
            (flags & TimeAsText) ? reader.text() : date_time::DataHora(static_cast<qint64>(reader.number()) * 1000);
        const QString previousRaw = reader.text();
        const QString previous = (flags & PreviousUntranslated) ? previousRaw : reader.text();
        const QString currentRaw = reader.text();
        const QString current = (flags & CurrentUntranslated) ? currentRaw : reader.text();
        lines.append(Format(time, previousRaw, previous, currentRaw, current));
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}
