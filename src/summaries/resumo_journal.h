#pragma once

#include <QString>

#include <optional>

// The on-disk copy of one batch that lives in memory, so that its summaries survive a crash
// of the process. The file holds the batch text as it grows, one summary at a time, under a
// name that batch-file listings never match: "<seq>_<serial>.part". The file is created by the
// first append. It always holds whole summaries, the first ones of the batch: a failed append
// leaves it as it was, and it is rewritten with the whole batch before anything is appended
// again.
class TResumoJournal {
public:
    explicit TResumoJournal(QString path) : FPath(std::move(path)) {}

    const QString& path() const { return FPath; }

    // Appends the text of one summary and hands it to the system, so that it survives the
    // end of the process. Throws TDiskWriteError; the journal then needs a rewrite.
    void append(const QString& piece);
    // Whether the journal lacks summaries of its batch (an append failed).
    bool needsRewrite() const { return FNeedsRewrite; }
    // Replaces the file with wholeText, the batch text so far, of that many summaries: a
    // failure leaves the file as it was. Throws TDiskWriteError.
    void rewrite(const QString& wholeText, qsizetype summaries);
    // The summaries the file holds.
    qsizetype summaries() const { return FSummaries; }

    // Forces the written text to the disk. Throws TDiskWriteError.
    void sync() const;

    // Turns a journal that holds its whole batch into the batch file batchPath: synced, then
    // renamed, which takes no room on the disk. Throws TDiskWriteError.
    void becomeBatchFile(const QString& batchPath) const;

    // Deletes the file; false when it exists and could not be deleted.
    bool remove() const;

    static QString fileName(const QString& serial, quint32 seq);
    // The sequence number of a journal of exactly this serial; nothing for any other name.
    static std::optional<quint32> seqOf(const QString& fileName, const QString& serial);

    // The text of a journal left by a process that ended without moving it: everything up to
    // its last complete summary, dropping a summary whose writing was cut short.
    static QString completeText(const QString& journalText);

private:
    QString FPath;
    bool FNeedsRewrite = false;
    qsizetype FSummaries = 0;
};
