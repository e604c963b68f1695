#include "host/log_file_writer.h"

#include "support/frozen_clock.h"
#include "support/scoped_env.h"
#include "util/app_paths.h"
#include "util/timing.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace {

class LogFileWriterFailuresTest : public FrozenClockTest {
protected:
    QStringList failures() {
        std::lock_guard lock(guard);
        return reported;
    }
    TLogFileWriter::TFailureSink sink() {
        return [this](const QString& failure) {
            std::lock_guard lock(guard);
            reported << failure;
        };
    }

    QTemporaryDir home;
    ScopedEnv homeEnv{"MELTRIX_HOME", home.path().toUtf8()};
    std::mutex guard;
    QStringList reported;
};

}  // namespace

// A disk that refuses every line (here: "Logs" cannot be a folder) would put a report on the
// standard error stream for every turn of the writer: the first is told at once, the others
// are counted and told once the interval has passed, and what is counted at the end is told
// then.
TEST_F(LogFileWriterFailuresTest, FailuresAreToldAtOnceThenAtMostOncePerIntervalWithTheLinesCounted) {
    QFile blocker(app_paths::LogsFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString cannot = "Não foi possível criar a pasta \"" + app_paths::LogsFolder() + "\"";
    {
        TLogFileWriter writer(sink());
        for (int n = 1; n <= 5; ++n) {
            writer.Append("SN1", "line " + QString::number(n));
            writer.WaitUntilWritten();
        }
        EXPECT_EQ(failures(), QStringList{cannot + " | 1 linha(s) não gravada(s), a primeira: line 1"});

        Clock::advance(Timing::get().operatorAlarmRepeat.count());
        writer.Append("SN1", "line 6");
        writer.WaitUntilWritten();
        ASSERT_EQ(failures().size(), 2);
        EXPECT_EQ(failures()[1], "5 linha(s) de log não gravada(s) desde 24/06 10:00:00, a última falha: " + cannot +
                                     " | 1 linha(s) não gravada(s), a primeira: line 6");

        writer.Append("SN1", "line 7");
        writer.WaitUntilWritten();
        EXPECT_EQ(failures().size(), 2);
    }
    ASSERT_EQ(failures().size(), 3);
    EXPECT_EQ(failures()[2], cannot + " | 1 linha(s) não gravada(s), a primeira: line 7");
}
