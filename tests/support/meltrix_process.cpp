/*
 * Runs the real program as a child process inside a temporary folder. The program's environment is
 * a copy of the system one, with MELTRIX_HOME pointing at the "home" subfolder and XDG_DATA_HOME
 * at "data". Each start sends merged standard output and error to a numbered file, and output()
 * reads the latest one. The date of the first start is kept so that logText can read every daily
 * log written across restarts. Files the program writes are read back from the base folder after
 * the run.
 */
#include "support/meltrix_process.h"

#include "support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// The path comes from the MELTRIX_EXECUTABLE build macro.
const QString kExecutable = QStringLiteral(MELTRIX_EXECUTABLE);
constexpr int kStartTimeoutMs = 10'000;
constexpr int kKillTimeoutMs = 5'000;

// The program names its machine list and settings after its own file name.
QString Title() { return QFileInfo(kExecutable).completeBaseName(); }

void WriteText(const QString& path, const QString& text) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text.toUtf8());
}

// The text before the first underscore, as a number. toInt gives 0 when that text is not a number.
int BatchNumber(const QString& fileName) { return fileName.section(u'_', 0, 0).toInt(); }

}  // namespace

// Starts from the system environment so the child still finds its libraries and paths. The home
// folder exists before the first start.
MeltrixProcess::MeltrixProcess() : FEnvironment(QProcessEnvironment::systemEnvironment()) {
    QDir(FFolder.path()).mkpath(QStringLiteral("home"));
    FEnvironment.insert(QStringLiteral("MELTRIX_HOME"), baseFolder());
    FEnvironment.insert(QStringLiteral("XDG_DATA_HOME"), FFolder.filePath(QStringLiteral("data")));
}

// Only a run still going is killed, and it is given up to 5 s to end.
MeltrixProcess::~MeltrixProcess() {
    if (!running()) return;
    FProcess->kill();
    FProcess->waitForFinished(kKillTimeoutMs);
}

void MeltrixProcess::writeMachineList(const QString& records) const {
    // The file name follows the executable's base name, and a CRLF ends the last record.
    WriteText(QDir(baseFolder()).filePath(Title() + QStringLiteral(".cfg")), records + QStringLiteral("\r\n"));
}

void MeltrixProcess::writeSettings(quint16 brokerPort, const QString& description, const QString& host,
                                   bool useSsl) const {
    // The single-argument arg fills %1 with the port, then the three-argument arg fills %2, %3 and
    // %4 in order.
    const QString text = QStringLiteral(
                             "[MQTT]\r\nPadrao=0\r\nHost=%3\r\nPort=%1\r\nUser=\r\nPassword=\r\nUseSsl=%4\r\n"
                             "Description=%2\r\n")
                             .arg(brokerPort)
                             .arg(description, host, useSsl ? QStringLiteral("1") : QStringLiteral("0"));
    WriteText(QDir(baseFolder()).filePath(Title() + QStringLiteral(".ini")), text);
}

void MeltrixProcess::setEnvironment(const QString& name, const QString& value) { FEnvironment.insert(name, value); }

bool MeltrixProcess::start(const QStringList& arguments) {
    if (running()) return false;
    // Set on the first start only, so logs from earlier runs on the same folder stay in range.
    if (!FFirstDay.isValid()) FFirstDay = QDate::currentDate();
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessEnvironment(FEnvironment);
    FProcess->setWorkingDirectory(FFolder.path());
    FProcess->setProcessChannelMode(QProcess::MergedChannels);
    // Counting before use gives runs 1, 2, … each an output file of its own, so a restart does not
    // overwrite the earlier output.
    FProcess->setStandardOutputFile(outputFile(++FRuns));
    FProcess->start(kExecutable, arguments);
    // False when the program has not started within 10 s.
    return FProcess->waitForStarted(kStartTimeoutMs);
}

bool MeltrixProcess::stop(int timeoutMs) {
    if (!running()) return false;
    // On Unix terminate sends SIGTERM, which the program can handle to shut down in order.
    FProcess->terminate();
    return waitForExit(timeoutMs);
}

bool MeltrixProcess::waitForExit(int timeoutMs) {
    return SpinUntil([this] { return !running(); }, timeoutMs);
}

// False before the first start, when there is no process object yet.
bool MeltrixProcess::running() const { return FProcess && FProcess->state() != QProcess::NotRunning; }

bool MeltrixProcess::exitedNormally() const {
    return FProcess && !running() && FProcess->exitStatus() == QProcess::NormalExit;
}

// -1 when the program was never started.
int MeltrixProcess::exitCode() const { return FProcess ? FProcess->exitCode() : -1; }

QString MeltrixProcess::output() const { return readText(outputFile(FRuns)); }

QString MeltrixProcess::baseFolder() const { return FFolder.filePath(QStringLiteral("home")); }

QString MeltrixProcess::settingsText() const {
    return readText(QDir(baseFolder()).filePath(Title() + QStringLiteral(".ini")));
}

QString MeltrixProcess::logText(const QString& name) const {
    QString text;
    // Without a start there is no first day to read from.
    if (!FFirstDay.isValid()) return text;
    const QDir logs(QDir(baseFolder()).filePath(QStringLiteral("Logs")));
    // Walks each day from the first start until today. A day with no file adds nothing, because
    // readText returns an empty string for it.
    for (QDate day = FFirstDay; day <= QDate::currentDate(); day = day.addDays(1))
        text += readText(logs.filePath(logFileName(name, day)));
    return text;
}

QStringList MeltrixProcess::logFiles() const {
    const QDir logs(QDir(baseFolder()).filePath(QStringLiteral("Logs")));
    QStringList paths;
    for (const QString& name : logs.entryList(QDir::Files, QDir::Name)) paths << logs.filePath(name);
    return paths;
}

QStringList MeltrixProcess::resumoFiles() const {
    const QDir resumo(QDir(baseFolder()).filePath(QStringLiteral("Resumo")));
    QStringList names = resumo.entryList({QStringLiteral("*.txt")}, QDir::Files);
    // Sorted by number rather than name, so batch 10 comes after batch 9 and not before batch 2.
    std::sort(names.begin(), names.end(),
              [](const QString& left, const QString& right) { return BatchNumber(left) < BatchNumber(right); });
    QStringList paths;
    for (const QString& name : names) paths << resumo.filePath(name);
    return paths;
}

QString MeltrixProcess::readText(const QString& path) {
    QFile file(path);
    // A missing or unreadable file reads as empty instead of failing.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString MeltrixProcess::logFileName(const QString& name, const QDate& day) {
    // The day is written as two-digit day, two-digit month and four-digit year.
    return name + u'_' + day.toString(QStringLiteral("ddMMyyyy")) + QStringLiteral(".log");
}

QString MeltrixProcess::outputFile(int run) const { return FFolder.filePath(QStringLiteral("output-%1.txt").arg(run)); }
