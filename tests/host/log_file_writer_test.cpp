/*
 * Checks TLogFileWriter. A file name is built from the serial and the day, with an empty serial
 * mapped to the installation's own name. Lines are appended and made visible on disk by
 * WaitUntilWritten or by destroying the writer. The file is chosen by the day the line was queued,
 * and a deleted folder is recreated. Serials that would leave the folder are reported through the
 * failure sink instead of being written. TLogLineQueue is bounded: it drops its oldest lines and
 * reports how many it dropped in a leading line.
 */
#include "host/log_file_writer.h"

#include "host/log_line_queue.h"
#include "support/frozen_clock.h"
#include "util/app_paths.h"
#include "util/timing.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

QByteArray ContentOf(const QString& name) {
    QFile file(QDir(app_paths::LogsFolder()).filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Removing the folder after each test keeps each test's files separate from the next.
class TLogFileWriterTest : public FrozenClockTest {
protected:
    void TearDown() override { QDir(app_paths::LogsFolder()).removeRecursively(); }

    // The copy is taken under the same mutex the sink uses, so the test can read it while the
    // writer reports.
    QStringList failures() {
        std::lock_guard lock(guard);
        return reported;
    }

    std::mutex guard;
    QStringList reported;
    // Declared after guard and reported, so it is built after them and destroyed before them. Any
    // report made while it shuts down therefore still finds both alive.
    TLogFileWriter writer{[this](const QString& failure) {
        std::lock_guard lock(guard);
        reported << failure;
    }};
};

}  // namespace

TEST_F(TLogFileWriterTest, FileNamesBySerial) {
    const QDate day(2024, 6, 4);
    // The pattern is serial, underscore, day as ddMMyyyy, then .log. The case of the serial is
    // kept, and an empty serial maps to the installation's own file.
    EXPECT_EQ(TLogFileWriter::FileName("ABC", day), "ABC_04062024.log");
    EXPECT_EQ(TLogFileWriter::FileName("SOCKET", day), "SOCKET_04062024.log");
    EXPECT_EQ(TLogFileWriter::FileName("socket", day), "socket_04062024.log");
    EXPECT_EQ(TLogFileWriter::FileName("", day), "Meltrix_04062024.log");
}

TEST_F(TLogFileWriterTest, AppendsStampedLinesAndStartsANewFileEachDay) {
    // StampedLine prefixes the clock's time as "dd/MM hh:mm:ss " followed by a space.
    writer.Append("ABC", TLogFileWriter::StampedLine("first"));
    writer.Append("ABC", TLogFileWriter::StampedLine("second | Máquina: Lathe 1 | Porta: 7878"));
    // Queued before midnight, written whenever: the day of the line chooses the file.
    Clock::setNow(QDateTime(QDate(2024, 6, 25), QTime(0, 0, 1)));
    // The day is taken when the line is appended, so this line gets both the next day's stamp and
    // the next day's file, even though all three lines are written together.
    writer.Append("ABC", TLogFileWriter::StampedLine("after midnight"));
    writer.WaitUntilWritten();
    EXPECT_EQ(QString::fromUtf8(ContentOf("ABC_24062024.log")),
              QString::fromUtf8("24/06 10:00:00 first\r\n24/06 10:00:00 second | Máquina: Lathe 1 | Porta: 7878\r\n"));
    // Every line is terminated by CRLF.
    EXPECT_EQ(ContentOf("ABC_25062024.log"), "25/06 00:00:01 after midnight\r\n");
    EXPECT_TRUE(failures().isEmpty());
}

TEST_F(TLogFileWriterTest, RecreatesADeletedFolder) {
    writer.Append("", "one");
    writer.WaitUntilWritten();
    // Deleting the folder between writes means the next append must recreate it. The new file then
    // holds only the second line.
    ASSERT_TRUE(QDir(app_paths::LogsFolder()).removeRecursively());
    writer.Append("", "two");
    writer.WaitUntilWritten();
    EXPECT_EQ(ContentOf("Meltrix_24062024.log"), "two\r\n");
}

TEST_F(TLogFileWriterTest, ReportsSerialsThatLeaveTheFolderAndWritesTheOtherFiles) {
    TimingConstants everyFailure = Timing::get();
    // A zero repeat interval makes every failure reported at once instead of being counted for a
    // later summary.
    everyFailure.operatorAlarmRepeat = std::chrono::milliseconds(0);
    Timing::set(everyFailure);
    // Parent references and both kinds of separator are refused. Each report begins with the
    // serial and ends with the refused line, while the valid serial is still written and nothing
    // appears outside the folder.
    const QStringList refused = {"../evil", "a/b", "..", "a\\b"};
    for (const QString& serial : refused) writer.Append(serial, "x " + serial);
    writer.Append("ABC", "kept");
    writer.WaitUntilWritten();
    const QStringList reported = failures();
    ASSERT_EQ(reported.size(), refused.size());
    for (qsizetype position = 0; position < refused.size(); ++position)
        EXPECT_TRUE(reported[position].startsWith("O serial \"" + refused[position] + "\"") &&
                    reported[position].endsWith("x " + refused[position]))
            << reported[position].toStdString();
    EXPECT_EQ(ContentOf("ABC_24062024.log"), "kept\r\n");
    EXPECT_FALSE(QFile::exists(QDir(app_paths::LogsFolder()).filePath("../evil_24062024.log")));
}

// Four threads write into two files at once: every line arrives, and each file holds each
// thread's lines in the order that thread wrote them.
TEST_F(TLogFileWriterTest, LinesFromManyThreadsKeepTheirOrderInEachFile) {
    // Four threads each append 2,000 lines to each of two files, so each file must end up with
    // 8,000 lines.
    constexpr int Threads = 4;
    constexpr int LinesPerFile = 2'000;
    std::vector<std::thread> loggers;
    for (int thread = 0; thread < Threads; ++thread)
        loggers.emplace_back([this, thread] {
            for (int number = 0; number < LinesPerFile; ++number)
                for (const char* serial : {"SN1", "SN2"})
                    writer.Append(serial, QStringLiteral("%1 %2").arg(thread).arg(number));
        });
    for (std::thread& logger : loggers) logger.join();
    writer.WaitUntilWritten();
    for (const QString serial : {"SN1", "SN2"}) {
        const QStringList lines =
            QString::fromUtf8(ContentOf(serial + "_24062024.log")).split("\r\n", Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), Threads * LinesPerFile) << serial.toStdString();
        // Lines from different threads may interleave. Per thread, though, the numbers must run 0,
        // 1, 2 without gaps, and next tracks the value expected from each thread.
        std::vector<int> next(Threads, 0);
        for (const QString& line : lines) {
            const QStringList parts = line.split(u' ');
            ASSERT_EQ(parts.size(), 2) << line.toStdString();
            const int thread = parts[0].toInt();
            ASSERT_EQ(parts[1].toInt(), next[thread]) << serial.toStdString() << ": " << line.toStdString();
            ++next[thread];
        }
    }
}

TEST_F(TLogFileWriterTest, LinesStillQueuedAreWrittenWhenTheWriterIsDestroyed) {
    constexpr int Lines = 5'000;
    {
        // Built without a sink and dropped at once: its destructor must drain all 5,000 queued
        // lines before the file is read.
        TLogFileWriter stopping;
        for (int number = 0; number < Lines; ++number) stopping.Append("SN1", QString::number(number));
    }
    const QStringList lines = QString::fromUtf8(ContentOf("SN1_24062024.log")).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), Lines);
    EXPECT_EQ(lines.last(), QString::number(Lines - 1));
}

TEST_F(TLogFileWriterTest, AFullQueueDropsTheOldestLinesAndTheNextTakeCountsThem) {
    TLogLineQueue queue(4);
    for (int number = 1; number <= 10; ++number) queue.push({"SN1", QDate(2024, 6, 24), QString::number(number)});
    const QList<TLogLine> taken = queue.takeAll();
    ASSERT_EQ(taken.size(), 5);
    EXPECT_EQ(taken[0].serial, "");  // the installation's own log
    EXPECT_EQ(taken[0].day, QDate(2024, 6, 24));
    EXPECT_EQ(taken[0].line, "24/06 10:00:00 [TLogFileWriter] 6 linhas de log descartadas: o disco não acompanhou");
    for (int position = 1; position <= 4; ++position) {
        EXPECT_EQ(taken[position].serial, "SN1");
        EXPECT_EQ(taken[position].line, QString::number(position + 6));
    }
    EXPECT_TRUE(queue.isEmpty());

    queue.push({"SN1", QDate(2024, 6, 24), "11"});
    const QList<TLogLine> next = queue.takeAll();
    ASSERT_EQ(next.size(), 1);  // counted once
    EXPECT_EQ(next[0].line, "11");
}
