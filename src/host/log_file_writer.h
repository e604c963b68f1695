#pragma once

#include "host/log_line_queue.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Writes log lines into daily files in the "Logs" folder: "SOCKET_<ddmmyyyy>.log" for
// socket events, "Meltrix_<ddmmyyyy>.log" for the installation itself (empty serial) and
// "<serial>_<ddmmyyyy>.log" per machine.
//
// Append only queues the line: one writer thread of its own appends what is queued, so that
// no caller (above all the event loop) waits for the disk. Each turn of the writer opens,
// appends and closes every file once for all of its lines, so a deleted folder or file is
// simply created again; lines keep their order within each file. At most MaxQueuedLines wait:
// beyond that the oldest are dropped and a line of the installation's log counts them.
// Whatever is still queued is written when the writer is destroyed.
//
// Every call is safe from any thread; nothing throws. A line that cannot be written (folder,
// file, or a serial that cannot name a file) is reported to the failure sink, on the writer's
// thread: the first failure at once, later ones at most once per Timing's operatorAlarmRepeat,
// counted (a full disk fails every line, and the sink is a terminal or the system journal).
// What is still counted when the writer ends is reported then.
class TLogFileWriter {
public:
    static constexpr qsizetype MaxQueuedLines = 50'000;
    using TFailureSink = std::function<void(const QString& failure)>;

    // Without a sink, failures go to the standard error stream.
    explicit TLogFileWriter(TFailureSink failures = {}, qsizetype maxQueuedLines = MaxQueuedLines);
    ~TLogFileWriter();
    TLogFileWriter(const TLogFileWriter&) = delete;
    TLogFileWriter& operator=(const TLogFileWriter&) = delete;

    // "dd/mm HH:nn:ss message", stamped with the current time.
    static QString StampedLine(const QString& message);

    static QString FileName(const QString& serial, const QDate& day);

    // Queues the line for today's file of serial.
    void Append(const QString& serial, const QString& line);

    // Returns once every line queued before the call is written (or reported as failed).
    void WaitUntilWritten();

private:
    // The failures of the writer's thread, told to the sink at most once per interval.
    class TFailureReports {
    public:
        explicit TFailureReports(TFailureSink sink) : FSink(std::move(sink)) {}
        void failed(const QString& failure, qsizetype lines);
        // Tells what was counted once the interval has passed, or at once when ending.
        void tellCounted(bool ending);

    private:
        void tell(const QString& report) const;

        const TFailureSink FSink;
        QDateTime FToldAt;  // invalid until the first report
        qsizetype FCountedFailures = 0;
        qsizetype FCountedLines = 0;
        QString FLastFailure;
    };

    void run();
    void drain();
    void write(const QList<TLogLine>& lines);
    void writeFile(const QString& folder, const QString& serial, const QDate& day, const QString& text) const;

    TFailureReports FReports;  // the writer's thread only
    std::mutex FCriticalLog;   // guards everything below
    std::condition_variable FQueued;
    std::condition_variable FWritten;
    TLogLineQueue FQueue;
    std::int64_t FLinesQueued = 0;   // since construction
    std::int64_t FLinesHandled = 0;  // written, failed or dropped
    bool FStopping = false;
    std::thread FWriter;  // last: it starts once everything above exists
};
