/*
 * Builds and parses the names of batch files and rule-cache files, and reads and writes their
 * text. A read returns the empty text for a missing file and normalises the decoded text. A write
 * encodes normalised or joined lines and replaces the whole file through durable_file::Replace, so
 * a failed write leaves the old file. The rule-cache helpers reach the rules folder through
 * TPaths, which creates it on the way.
 */
#include "summaries/files.h"

#include "summaries/durable_file.h"
#include "summaries/paths.h"
#include "util/clock.h"
#include "util/code_page.h"
#include "util/date_time.h"
#include "util/text_lines.h"

#include <QFileInfo>

namespace {
const QString ResumoExtension = QStringLiteral(".txt");

bool IsDecimal(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}
}  // namespace

QString TFiles::resumo(const QString& serial, quint32 orderID) {
    return QStringLiteral("%1_%2_%3%4")
        .arg(orderID)
        .arg(serial, date_time::YYYYMMDD(Clock::now().date()), ResumoExtension);
}

QString TFiles::regras(const QString& serial) { return serial + QStringLiteral(".json"); }

bool TFiles::isResumoOf(const QString& fileName, const QString& serial) {
    if (!fileName.endsWith(ResumoExtension, Qt::CaseInsensitive)) return false;
    const QString stem = fileName.chopped(ResumoExtension.size());
    const qsizetype first = stem.indexOf(u'_');
    const qsizetype last = stem.lastIndexOf(u'_');
    // first < 0 means no "_", and last == first means only one, so "7_ABC.txt" is rejected; for
    // "7_AB_C_X.txt" the stem "7_AB_C_X" gives first 1, last 6 and the serial "AB_C".
    if (first < 0 || last == first) return false;
    return stem.mid(first + 1, last - first - 1) == serial;
}

std::optional<quint32> TFiles::resumoOrderID(const QString& fileName) {
    // Without a "_", indexOf gives -1 and left(-1) keeps the whole name, so a bare "12" still
    // yields 12.
    const QString number = fileName.left(fileName.indexOf(u'_'));
    if (!IsDecimal(number)) return std::nullopt;
    bool ok = false;
    // The digit check alone lets through numbers too large for quint32, such as "4294967296";
    // toUInt then fails.
    const quint32 orderID = number.toUInt(&ok, 10);
    if (!ok) return std::nullopt;
    return orderID;
}

QString TFiles::readFrom(const QString& filename) {
    if (!QFileInfo::exists(filename)) return {};
    return text_lines::Normalised(code_page::ReadTextFile(filename));
}

void TFiles::writeTo(const QString& filename, const QString& content) {
    durable_file::Replace(filename, code_page::Encode(text_lines::Normalised(content)));
}

void TFiles::writeTo(const QString& filename, const QStringList& content) {
    durable_file::Replace(filename, code_page::Encode(text_lines::Join(content)));
}

QString TFiles::readRegrasFile(const QString& serial) {
    if (serial.isEmpty()) return {};
    return readFrom(TPaths::combine(TPaths::regras(), regras(serial)));
}

void TFiles::writeRegrasFile(const QString& serial, const QString& json) {
    if (json.isEmpty() || serial.isEmpty()) return;
    writeTo(TPaths::combine(TPaths::regras(), regras(serial)), json);
}
