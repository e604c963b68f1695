#pragma once

#include "util/error.h"

#include <QByteArray>
#include <QString>

// Writes of the summaries' files that either complete or leave the file as it was, so that a
// full disk never leaves a batch file or a journal shorter or empty. The calls do not lock:
// each file has one writer (its cache, under the cache's lock).
namespace durable_file {

// A write the system refused: the message names the file and the reason, the error number
// tells a full disk from other failures.
class TDiskWriteError : public MeltrixError {
public:
    TDiskWriteError(const QString& path, int errorNumber);

    int errorNumber() const noexcept { return FErrorNumber; }
    bool noSpace() const noexcept;

private:
    int FErrorNumber;
};

// Replaces path with bytes: they are written to "<path>.tmp", synced and renamed over path.
// A failure removes the temporary file and leaves path as it was. Throws TDiskWriteError.
void Replace(const QString& path, const QByteArray& bytes);

// Appends bytes to path, created when missing, without syncing. A failure cuts the file back
// to its length before the call, so that it does not end in a piece written in part. Throws
// TDiskWriteError.
void Append(const QString& path, const QByteArray& bytes);

// Forces what was written to path to the disk; a missing file has nothing to sync. Throws
// TDiskWriteError.
void Sync(const QString& path);

// Renames from to to, replacing to; a rename takes no room on the disk. Throws
// TDiskWriteError.
void Rename(const QString& from, const QString& to);

// Forces the folder's names (renames, new and deleted files) to the disk. Throws
// TDiskWriteError.
void SyncFolder(const QString& folder);

// The temporary name Replace writes to.
QString TemporaryName(const QString& path);

}  // namespace durable_file
