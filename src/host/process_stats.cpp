#include "host/process_stats.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace {

QByteArray ReadProcFile(const char* name) {
    QFile file(QString::fromLatin1(name));
    // /proc files report a size of 0: read until the end instead of by size.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

}  // namespace

TProcessStats TProcessStats::Read() {
    TProcessStats stats;
    // The command name (field 2) may hold spaces: the fields are counted after its ")".
    const QByteArray stat = ReadProcFile("/proc/self/stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 (utime, stime), 20 (threads) and 24 (rss), counted from 1 with field 3 first here.
    if (fields.size() > 21) {
        const double ticks = double(::sysconf(_SC_CLK_TCK));
        stats.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) / ticks;
        stats.threads = fields[17].toInt();
        stats.residentBytes = fields[21].toULongLong() * quint64(::sysconf(_SC_PAGESIZE));
    }
    stats.openFiles = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
    return stats;
}
