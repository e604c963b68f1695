#pragma once

#include "host/log_file_writer.h"
#include "host/log_screen_feed.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class TQuitWatch;

// The sink of every log line of the installation and its agents. A line is stamped with the
// current time and queued for its daily file, which the file writer's own thread writes; when
// the log is shown on screen, it is also queued for the screen, which receives it in batches
// on the thread the log lives on (linesShown). Daily files older than the retention period are
// deleted at the start and then every Timing::logRetention.
//
// write may be called from any thread: it never waits for the disk and never throws, and it
// is silent once the application is quitting. Everything else belongs to the log's own thread.
class TInstallationLog : public QObject {
    Q_OBJECT

public:
    TInstallationLog(bool shownOnScreen, const TQuitWatch& quit, QObject* parent = nullptr);

    void write(const QString& serial, const QString& message, bool danger);
    // Returns once every line written before the call is in its file.
    void waitUntilWritten();

    // Deletes the old files now and then every Timing::logRetention, each time with the
    // number of days retentionDays gives at that moment (0: keep every file).
    void keepFilesFor(std::function<int()> retentionDays);
    void pruneOldFiles();

signals:
    // Every line written since the last batch, in order.
    void linesShown(const TLogScreenBatch& lines);

private:
    static void reportWriteFailure(const QString& failure);

    const bool FShownOnScreen;
    const TQuitWatch& FQuit;
    TLogFileWriter FWriter{&TInstallationLog::reportWriteFailure};
    TLogScreenFeed FScreen{[this](const TLogScreenBatch& lines) { emit linesShown(lines); }};
    std::function<int()> FRetentionDays;
    QTimer FRetention;
};
