#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

// Years of daily log files would fill the disk, and then summaries could no longer be
// written: files older than the retention period are deleted. A file's day is the one in its
// name ("<name>_<ddmmyyyy>.log"); files without such a name are left alone.
namespace log_retention {

// Deletes the files of folder whose day is more than retentionDays before today (0: none);
// returns the names deleted.
QStringList Prune(const QString& folder, const QDate& today, int retentionDays);

}  // namespace log_retention
