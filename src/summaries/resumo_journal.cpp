/*
 * Tracks one journal file by its path and two counters: append adds a summary through
 * durable_file::Append, and rewrite replaces the file and resets both counters. A failed append
 * only sets the rewrite flag. Names "<seq>_<serial>.part" are parsed back by seqOf, which reuses
 * the batch-number parser. completeText keeps text up to the last summary end marker.
 */
#include "summaries/resumo_journal.h"

#include "summaries/durable_file.h"
#include "summaries/files.h"
#include "util/code_page.h"

#include <QFile>

namespace {
const QString JournalExtension = QStringLiteral(".part");
const QString SummaryEnd = QStringLiteral("\n***\r\n");
}  // namespace

void TResumoJournal::append(const QString& piece) {
    try {
        durable_file::Append(FPath, code_page::Encode(piece));
    } catch (const durable_file::TDiskWriteError&) {
        // FSummaries is left unchanged, so summaries() counts only what reached the file, and the
        // flag makes the caller rewrite before appending again.
        FNeedsRewrite = true;
        throw;
    }
    ++FSummaries;
}

void TResumoJournal::rewrite(const QString& wholeText, qsizetype summaries) {
    TFiles::writeTo(FPath, wholeText);
    FNeedsRewrite = false;
    FSummaries = summaries;
}

void TResumoJournal::sync() const { durable_file::Sync(FPath); }

void TResumoJournal::becomeBatchFile(const QString& batchPath) const {
    durable_file::Sync(FPath);
    durable_file::Rename(FPath, batchPath);
}

bool TResumoJournal::remove() const { return !QFile::exists(FPath) || QFile::remove(FPath); }

QString TResumoJournal::fileName(const QString& serial, quint32 seq) {
    return QStringLiteral("%1_%2%3").arg(seq).arg(serial, JournalExtension);
}

std::optional<quint32> TResumoJournal::seqOf(const QString& fileName, const QString& serial) {
    if (!fileName.endsWith(JournalExtension)) return std::nullopt;
    const QString stem = fileName.chopped(JournalExtension.size());
    const qsizetype first = stem.indexOf(u'_');
    // The serial must equal all the text after the first "_", so "3_AB_C.part" matches the serial
    // "AB_C".
    if (first < 0 || stem.mid(first + 1) != serial) return std::nullopt;
    return TFiles::resumoOrderID(stem);
}

QString TResumoJournal::completeText(const QString& journalText) {
    // Adding the marker's size keeps the marker itself: "x\n***\r\ny" finds it at 1 and keeps the
    // first 7 characters, "x\n***\r\n".
    const qsizetype end = journalText.lastIndexOf(SummaryEnd);
    return end < 0 ? QString() : journalText.left(end + SummaryEnd.size());
}
