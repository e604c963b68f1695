/*
 * Deletes daily log files older than the retention period, dating each by the ddmmyyyy stamp that
 * ends its name.
 */
#include "host/log_retention.h"

#include <QDir>
#include <QRegularExpression>

namespace log_retention {

namespace {

QDate DayOf(const QString& fileName) {
    static const QRegularExpression daily(QStringLiteral("_(\\d{2})(\\d{2})(\\d{4})\\.log$"));
    const QRegularExpressionMatch match = daily.match(fileName);
    if (!match.hasMatch()) return {};
    // An impossible date such as 31022024 makes an invalid QDate, and that file is kept.
    return QDate(match.captured(3).toInt(), match.captured(2).toInt(), match.captured(1).toInt());
}

}  // namespace

QStringList Prune(const QString& folder, const QDate& today, int retentionDays) {
    QStringList deleted;
    if (retentionDays <= 0) return deleted;
    // Today 10/03 with 7 days gives oldestKept 03/03, so a file of 02/03 is deleted and one of
    // 03/03 kept.
    const QDate oldestKept = today.addDays(-retentionDays);
    QDir logs(folder);
    for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        const QDate day = DayOf(name);
        if (day.isValid() && day < oldestKept && logs.remove(name)) deleted << name;
    }
    return deleted;
}

}  // namespace log_retention
