/*
 * Checks how TInstallationLog handles lines and old files. Lines written from any thread end up in
 * daily files named by serial. They also reach the linesShown signal as batches on the log's own
 * thread, but only when the log was built as shown. Old daily files are pruned at once when
 * keepFilesFor is called, then again at every retention interval, each time with the period the
 * callback returns at that moment. The fixture creates the logs folder before each test and
 * deletes it afterwards, so every test starts with an empty folder.
 */
#include "host/installation_log.h"

#include "host/quit_watch.h"
#include "support/event_loop.h"
#include "support/frozen_clock.h"
#include "util/app_paths.h"
#include "util/timing.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

QString ContentOf(const QString& name) {
    QFile file(QDir(app_paths::LogsFolder()).filePath(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class InstallationLogTest : public FrozenClockTest {
protected:
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(app_paths::LogsFolder())); }
    void TearDown() override { QDir(app_paths::LogsFolder()).removeRecursively(); }

    static void CreateFiles(const QStringList& names) {
        for (const QString& name : names) {
            QFile file(QDir(app_paths::LogsFolder()).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    static QStringList Files() { return QDir(app_paths::LogsFolder()).entryList(QDir::Files, QDir::Name); }

    TQuitWatch quit;
};

}  // namespace

// Lines from an agent's thread reach their own daily file; the screen gets them, on the log's
// thread and in order, only when the log is shown.
TEST_F(InstallationLogTest, LinesReachTheirDailyFileAndTheScreenOnlyWhenShown) {
    // Runs the same checks with the log shown and hidden. The folder is emptied at the end of each
    // pass so the second pass does not append to the first pass's files.
    for (const bool shown : {true, false}) {
        TInstallationLog log(shown, quit);
        QStringList onScreen;
        bool onLogThread = true;
        // onLogThread is combined over every batch, so a single batch delivered on another thread
        // makes the check fail.
        QObject::connect(&log, &TInstallationLog::linesShown, [&](const TLogScreenBatch& lines) {
            for (const TLogScreenLine& line : lines)
                onScreen << line.serial + u'|' + line.line + u'|' + (line.danger ? u'1' : u'0');
            onLogThread = onLogThread && QThread::currentThread() == log.thread();
        });
        // The writes come from a separate thread. The empty serial sends its line to the
        // installation's own file rather than a machine's file.
        std::thread agent([&] {
            log.write("SN1", "da máquina", true);
            log.write("", "da instalação", false);
        });
        agent.join();
        // Writing to file and reaching the screen are checked separately. waitUntilWritten covers
        // the files, and delivering the events posted to this thread lets queued batches reach the
        // lambda before onScreen is compared.
        log.waitUntilWritten();
        QCoreApplication::sendPostedEvents();

        EXPECT_EQ(ContentOf("SN1_24062024.log"), QString::fromUtf8("24/06 10:00:00 da máquina\r\n"));
        EXPECT_EQ(ContentOf("Meltrix_24062024.log"), QString::fromUtf8("24/06 10:00:00 da instalação\r\n"));
        EXPECT_EQ(onScreen, shown ? QStringList({QString::fromUtf8("SN1|24/06 10:00:00 da máquina|1"),
                                                 QString::fromUtf8("|24/06 10:00:00 da instalação|0")})
                                  : QStringList());
        EXPECT_TRUE(onLogThread);
        QDir(app_paths::LogsFolder()).removeRecursively();
    }
}

// Old daily files go at once and then at every interval, with the period of that moment; the
// installation's log says how many went.
TEST_F(InstallationLogTest, OldFilesAreDeletedAtOnceAndThenAtEveryIntervalWithThePeriodOfThatMoment) {
    TimingConstants timing = Timing::get();
    // A 30 ms interval makes the periodic pruning happen several times within the short spins
    // below.
    timing.logRetention = 30ms;
    Timing::set(timing);
    CreateFiles({"SN1_24062024.log", "SN1_14062024.log", "SOCKET_25042024.log", "SOCKET_01012024.log"});
    std::atomic<int> days = 60;
    TInstallationLog log(false, quit);

    // The prune runs inside keepFilesFor, since the listing is checked straight after it. Of the
    // four files only one is past 60 days. The period is atomic because the callback is read again
    // at each interval.
    log.keepFilesFor([&] { return days.load(); });
    EXPECT_EQ(Files(), QStringList({"SN1_14062024.log", "SN1_24062024.log", "SOCKET_25042024.log"}));
    log.waitUntilWritten();
    EXPECT_TRUE(ContentOf("Meltrix_24062024.log")
                    .endsWith("24/06 10:00:00 [TFormPrincipal.Logs] 1 log files older than 60 days deleted\r\n"));

    // A period of zero deletes nothing. After 100 ms, several intervals have passed and the four
    // files are the three survivors plus the installation's log written by the first report.
    days = 0;  // keeps every file
    SpinFor(100);
    EXPECT_EQ(Files().size(), 4);  // with today's own log

    // With five days, the older SN1 file and the remaining SOCKET file go at the next interval,
    // and the report counts both.
    days = 5;
    ASSERT_TRUE(SpinUntil([&] { return !Files().contains("SN1_14062024.log"); }));
    EXPECT_EQ(Files(), QStringList({"Meltrix_24062024.log", "SN1_24062024.log"}));
    log.waitUntilWritten();
    EXPECT_TRUE(ContentOf("Meltrix_24062024.log")
                    .endsWith("24/06 10:00:00 [TFormPrincipal.Logs] 2 log files older than 5 days deleted\r\n"));
}
