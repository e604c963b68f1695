/*
 * Serves as the installation's log sink. write stamps each message and queues it for the file
 * writer and, when the log is shown, for the screen feed. keepFilesFor starts the periodic
 * deletion of old daily files and logs the count it deleted through write itself.
 */
#include "host/installation_log.h"

#include "host/installation_origin.h"
#include "host/log_retention.h"
#include "host/quit_watch.h"
#include "util/app_paths.h"
#include "util/boundary.h"
#include "util/clock.h"
#include "util/timing.h"

TInstallationLog::TInstallationLog(bool shownOnScreen, const TQuitWatch& quit, QObject* parent)
    : QObject(parent), FShownOnScreen(shownOnScreen), FQuit(quit) {}

void TInstallationLog::write(const QString& serial, const QString& message, bool danger) {
    // Once quitting, lines are dropped before being stamped or queued.
    if (FQuit.quitting()) return;
    // The line is stamped once, so the file and the screen show the same time.
    const QString line = TLogFileWriter::StampedLine(message);
    FWriter.Append(serial, line);
    if (FShownOnScreen) FScreen.add(serial, line, danger);
}

void TInstallationLog::waitUntilWritten() { FWriter.WaitUntilWritten(); }

// A line that cannot be written goes to the standard error stream instead.
void TInstallationLog::reportWriteFailure(const QString& failure) {
    qWarning("[TFormPrincipal.RegisterLog2] %s", qUtf8Printable(failure));
}

void TInstallationLog::keepFilesFor(std::function<int()> retentionDays) {
    FRetentionDays = std::move(retentionDays);
    // Old files are pruned at once, then on every tick of FRetention.
    pruneOldFiles();
    connect(&FRetention, &QTimer::timeout, this,
            boundary::Guarded(
                InstallationOrigin("PruneLogs"),
                [this](const QString& message, bool danger) { write(QString(), message, danger); },
                [this] { pruneOldFiles(); }));
    FRetention.start(Timing::get().logRetention);
}

void TInstallationLog::pruneOldFiles() {
    // With no provider set, 0 days is passed.
    const int days = FRetentionDays ? FRetentionDays() : 0;
    const QStringList deleted = log_retention::Prune(app_paths::LogsFolder(), Clock::now().date(), days);
    // A line is written only when something was deleted. Three files deleted with 30 days gives "3
    // log files older than 30 days deleted".
    if (!deleted.isEmpty())
        write(QString(),
              QStringLiteral("[TFormPrincipal.Logs] %1 log files older than %2 days deleted")
                  .arg(deleted.size())
                  .arg(days),
              false);
}
