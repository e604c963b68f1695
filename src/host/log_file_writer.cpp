/*
 * Append queues lines under FCriticalLog from any thread, and one writer thread started in the
 * constructor writes them. drain takes the whole queue each turn, ByFile groups it per serial and
 * day, and writeFile appends each group to its daily file with a single open. FLinesQueued and
 * FLinesHandled count lines, so WaitUntilWritten waits exactly for the lines queued before it.
 * Write failures are counted by TFailureReports, which reports them through the sink at most once
 * per Timing::operatorAlarmRepeat, and once more when the thread ends.
 */
#include "host/log_file_writer.h"

#include "util/app_paths.h"
#include "util/clock.h"
#include "util/code_page.h"
#include "util/date_time.h"
#include "util/error.h"
#include "util/timing.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <cstdio>

namespace {

const QString SocketSerial = QStringLiteral("SOCKET");

// A serial names a file inside "Logs" and must never reach outside it.
void CheckUsableInFileName(const QString& serial) {
    // An empty serial passes and becomes "Meltrix" in FileName; "..", "a/b" or "a\b" throw, which
    // fails only that serial's group.
    if (serial.contains(u'/') || serial.contains(u'\\') || serial.contains(QChar(0)) || serial == u"." ||
        serial == u"..")
        throw MeltrixError(QStringLiteral("O serial \"%1\" não pode formar o nome de um arquivo de log").arg(serial));
}

// The lines of one turn that go to one file, in their order.
struct TFileLines {
    QString serial;
    QDate day;
    QString text;  // every line followed by CR LF
    qsizetype count = 0;
    QString first;
};

// Groups keep the order of their first line, and the lines inside a group keep their order. Lines
// (A,d1), (B,d1), (A,d1) give A with 2 lines and B with 1.
QList<TFileLines> ByFile(const QList<TLogLine>& lines) {
    QList<TFileLines> files;
    QHash<QPair<QString, QDate>, qsizetype> positions;
    for (const TLogLine& line : lines) {
        const auto key = qMakePair(line.serial, line.day);
        auto position = positions.constFind(key);
        if (position == positions.constEnd()) {
            position = positions.insert(key, files.size());
            files.append({line.serial, line.day, QString(), 0, line.line});
        }
        TFileLines& file = files[*position];
        file.text += line.line;
        file.text += QStringLiteral("\r\n");
        ++file.count;
    }
    return files;
}

}  // namespace

TLogFileWriter::TLogFileWriter(TFailureSink failures, qsizetype maxQueuedLines)
    : FReports(std::move(failures)), FQueue(maxQueuedLines), FWriter([this] { run(); }) {}

TLogFileWriter::~TLogFileWriter() {
    {
        // FStopping is set under the lock so drain's wait predicate sees it. drain returns only on
        // an empty queue, so the join waits until the lines queued before destruction are handled.
        std::lock_guard lock(FCriticalLog);
        FStopping = true;
    }
    FQueued.notify_one();
    FWriter.join();
}

QString TLogFileWriter::StampedLine(const QString& message) {
    return date_time::DiaHora(Clock::now()) + u' ' + message;
}

QString TLogFileWriter::FileName(const QString& serial, const QDate& day) {
    const QString date = date_time::DDMMYYYY(day);
    if (serial == SocketSerial) return SocketSerial + u'_' + date + QStringLiteral(".log");
    // An empty serial goes to the main file, as in "Meltrix_" plus the date and ".log".
    return (serial.isEmpty() ? QStringLiteral("Meltrix") : serial) + u'_' + date + QStringLiteral(".log");
}

void TLogFileWriter::Append(const QString& serial, const QString& line) {
    // The day is taken at queue time, so a line queued just before midnight goes to that day's
    // file even when it is written after midnight.
    TLogLine queued{serial, Clock::now().date(), line};
    {
        std::lock_guard lock(FCriticalLog);
        FQueue.push(std::move(queued));
        ++FLinesQueued;
    }
    FQueued.notify_one();
}

void TLogFileWriter::WaitUntilWritten() {
    std::unique_lock lock(FCriticalLog);
    // The target is the count at the time of the call, so lines queued later are not waited for.
    const std::int64_t target = FLinesQueued;
    FWritten.wait(lock, [&] { return FLinesHandled >= target; });
}

// The thread's entry: only a failure to hold the lines in memory gets here.
void TLogFileWriter::run() {
    try {
        drain();
    } catch (const std::exception& error) {
        // After this, tellCounted(true) reports the stop even when no report is due.
        FReports.failed(QStringLiteral("a gravação dos logs parou: ") + ErrorMessage(error), 0);
    }
    FReports.tellCounted(true);
}

// Takes whatever is queued at each turn: the busier the loggers, the more lines one open and
// close of a file carries.
void TLogFileWriter::drain() {
    std::unique_lock lock(FCriticalLog);
    for (;;) {
        FQueued.wait(lock, [&] { return !FQueue.isEmpty() || FStopping; });
        if (FQueue.isEmpty()) return;
        // Counts are used rather than lines.size(), so after the turn FLinesHandled equals
        // FLinesQueued as it stood when the queue was taken; WaitUntilWritten compares against
        // that.
        const std::int64_t taking = FLinesQueued - FLinesHandled;
        const QList<TLogLine> lines = FQueue.takeAll();
        // The lock is released during disk work, so Append never waits for a file.
        lock.unlock();
        write(lines);
        // Called every turn, so failures counted earlier are reported once due, even without new
        // failures.
        FReports.tellCounted(false);
        lock.lock();
        // Lines count as handled even when their write failed, so waiters also return after a
        // failure.
        FLinesHandled += taking;
        FWritten.notify_all();
    }
}

void TLogFileWriter::write(const QList<TLogLine>& lines) {
    try {
        const QString folder = app_paths::LogsFolder();
        // A failure of one group is caught per file, so the others are still written. The outer
        // catch covers LogsFolder and grouping and counts the whole turn's lines.
        for (const TFileLines& file : ByFile(lines)) {
            try {
                writeFile(folder, file.serial, file.day, file.text);
            } catch (const std::exception& error) {
                FReports.failed(QStringLiteral("%1 | %2 linha(s) não gravada(s), a primeira: %3")
                                    .arg(ErrorMessage(error))
                                    .arg(file.count)
                                    .arg(file.first),
                                file.count);
            }
        }
    } catch (const std::exception& error) {
        FReports.failed(QStringLiteral("%1 | %2 linha(s) não gravada(s)").arg(ErrorMessage(error)).arg(lines.size()),
                        lines.size());
    }
}

void TLogFileWriter::writeFile(const QString& folder, const QString& serial, const QDate& day,
                               const QString& text) const {
    CheckUsableInFileName(serial);
    // The folder is created on every write, so a folder deleted while running comes back.
    if (!QDir().mkpath(folder)) throw MeltrixError(QStringLiteral("Não foi possível criar a pasta \"%1\"").arg(folder));
    QFile file(QDir(folder).filePath(FileName(serial, day)));
    // The flush is checked, so a write error surfaces here rather than at close.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(code_page::Encode(text)) < 0 ||
        !file.flush())
        throw MeltrixError(
            QStringLiteral("Não foi possível gravar \"%1\": %2").arg(file.fileName(), file.errorString()));
}

// ---- failure reports

void TLogFileWriter::TFailureReports::failed(const QString& failure, qsizetype lines) {
    ++FCountedFailures;
    FCountedLines += lines;
    FLastFailure = failure;
    // Each failure tries to report at once; a failure that is not yet due stays counted.
    tellCounted(false);
}

void TLogFileWriter::TFailureReports::tellCounted(bool ending) {
    if (FCountedFailures == 0) return;
    const QDateTime now = Clock::now();
    // -1 means nothing has been reported yet, which makes the first failure due at once.
    const qint64 elapsed = FToldAt.isValid() ? FToldAt.msecsTo(now) : -1;
    const bool due = elapsed < 0 || elapsed >= Timing::get().operatorAlarmRepeat.count();
    // If operatorAlarmRepeat were 60 s, a failure 10 s after a report would be counted and
    // reported on the first turn past 60 s, or when the thread ends.
    if (!due && !ending) return;
    // A single failure since the last report reads as it is; more are counted.
    if (FCountedFailures == 1)
        tell(FLastFailure);
    else
        tell(QStringLiteral("%1 linha(s) de log não gravada(s) desde %2, a última falha: %3")
                 .arg(FCountedLines)
                 .arg(date_time::DiaHora(FToldAt), FLastFailure));
    // Since the first failure is always reported alone, a counted report always has a valid
    // FToldAt for its "since" time.
    FToldAt = now;
    FCountedFailures = 0;
    FCountedLines = 0;
}

void TLogFileWriter::TFailureReports::tell(const QString& report) const {
    // A sink that throws has its error printed, and then the report itself goes to stderr.
    if (FSink) {
        try {
            FSink(report);
            return;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "[TLogFileWriter] %s\n", error.what());
        }
    }
    std::fprintf(stderr, "[TLogFileWriter] %s\n", qUtf8Printable(report));
}
