#include "configui/service_installer.h"

#include "util/code_page.h"
#include "util/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>
#include <csignal>

namespace {

// The operating system's own trees: no service of ours may write there, whoever owns the folder.
constexpr const char* SystemFolders[] = {"/bin",    "/boot", "/dev",  "/etc", "/lib",  "/lib32", "/lib64",
                                         "/libx32", "/proc", "/root", "/run", "/sbin", "/sys",   "/usr"};

bool InSystemFolder(const QString& canonicalPath) {
    if (canonicalPath == u'/') return true;
    for (const char* system : SystemFolders) {
        const QString folder = QString::fromLatin1(system);
        if (canonicalPath == folder || canonicalPath.startsWith(folder + u'/')) return true;
    }
    return false;
}

// Why the folder cannot be a service's base folder; empty when it can.
QString BaseFolderFault(const QFileInfo& folder) {
    if (!folder.isDir()) return QStringLiteral("does not exist");
    if (InSystemFolder(folder.canonicalFilePath()))
        return QStringLiteral("is a system folder (the service would be allowed to write there)");
    if (folder.ownerId() == 0) return QStringLiteral("belongs to root (the service would run as root)");
    if (folder.groupId() == 0) return QStringLiteral("belongs to the group root (the service would run in it)");
    return {};
}

// A text as one word of the shell: single quotes, each quote inside written as '\''.
QString ShellQuoted(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString UnitFile(const QString& folder) {
    return QDir(folder).filePath(QString::fromLatin1(TServiceInstaller::ServiceName) + QStringLiteral(".service"));
}

}  // namespace

TServiceInstaller::TServiceInstaller(QString unitText, QString unitFolder, QObject* parent)
    : QObject(parent), FUnitText(std::move(unitText)), FUnitFolder(std::move(unitFolder)) {
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, &TServiceInstaller::onTimeLimit);
}

// Nobody is left to hear the outcome: the script goes without a report, and without its own
// removal, which a killed shell never runs.
TServiceInstaller::~TServiceInstaller() {
    if (!running()) return;
    FProcess->disconnect(this);
    stopScript();
    QFile::remove(FScript);
}

void TServiceInstaller::setUnitFolder(const QString& folder) { FUnitFolder = folder; }

void TServiceInstaller::setTimeLimit(std::chrono::milliseconds limit) { FTimeLimit = limit; }

// The package's unit as it is, but for the executable and, when the base folder is not the
// package's, the folder and its owner: the service runs as the account that owns the files the
// window edits, and may write that folder alone.
QString TServiceInstaller::unitFor(const QString& executable, const QString& baseFolder, const TAccount& owner) const {
    QString unit = FUnitText;
    const auto setLine = [&unit](const QString& key, const QString& line) {
        unit.replace(QRegularExpression(QStringLiteral("^%1.*$").arg(QRegularExpression::escape(key)),
                                        QRegularExpression::MultilineOption),
                     line);
    };
    // systemd reads a quoted value whole, spaces included.
    setLine(QStringLiteral("ExecStart="), QStringLiteral("ExecStart=\"%1\"").arg(executable));
    if (QDir::cleanPath(baseFolder) == QLatin1String(PackageBaseFolder)) return unit;
    setLine(QStringLiteral("Environment=MELTRIX_HOME="), QStringLiteral("Environment=\"MELTRIX_HOME=%1\"\n"
                                                                        "ReadWritePaths=\"%1\"")
                                                             .arg(baseFolder));
    setLine(QStringLiteral("Environment=XDG_DATA_HOME="),
            QStringLiteral("Environment=\"XDG_DATA_HOME=%1\"").arg(baseFolder));
    setLine(QStringLiteral("User="), QStringLiteral("User=") + owner.user);
    setLine(QStringLiteral("Group="), QStringLiteral("Group=") + owner.group);
    setLine(QStringLiteral("ProtectHome="), QStringLiteral("ProtectHome=read-only"));
    unit.remove(QRegularExpression(QStringLiteral("^StateDirectory.*\n"), QRegularExpression::MultilineOption));
    return unit;
}

QString TServiceInstaller::scriptText(TAction action, const QString& executable, const QString& baseFolder,
                                      const TAccount& owner, const QString& script) const {
    const QString unitFile = ShellQuoted(UnitFile(FUnitFolder));
    const QString service = QString::fromLatin1(ServiceName);
    const QString command =
        action == TAction::Install
            ? QStringLiteral("printf '%s' %1 > %2 && systemctl daemon-reload && systemctl enable %3")
                  .arg(ShellQuoted(unitFor(executable, baseFolder, owner)), unitFile, service)
            : QStringLiteral("systemctl disable --now %1 && rm -f %2 && systemctl daemon-reload")
                  .arg(service, unitFile);
    return QStringLiteral("#!/bin/sh\ntrap %1 EXIT\n%2\n")
        .arg(ShellQuoted(QStringLiteral("rm -f -- ") + ShellQuoted(script)), command);
}

std::optional<QString> TServiceInstaller::Refusal(const QString& baseFolder) {
    if (QDir::cleanPath(baseFolder) == QLatin1String(PackageBaseFolder)) return std::nullopt;
    const QString fault = BaseFolderFault(QFileInfo(baseFolder));
    if (fault.isEmpty()) return std::nullopt;
    return QStringLiteral(
               "Meltrix was not installed as a service: its base folder \"%1\" %2.\n\n"
               "Set MELTRIX_HOME to a folder owned by the account that should run the service, or to %3 (the "
               "package's own folder), and open this window again.")
        .arg(baseFolder, fault, QLatin1String(PackageBaseFolder));
}

QString TServiceInstaller::scriptPath() { return QDir(QDir::tempPath()).filePath(QString::fromLatin1(ScriptName)); }

QString TServiceInstaller::successMessage(TAction action) {
    if (action == TAction::Remove) return QStringLiteral("Meltrix service successfully removed.");
    return QStringLiteral(
               "Meltrix successfully installed as a service.\n\n"
               "It starts with the system from now on. To start it now, close this window first (the window "
               "and the service must not run on the same files at once), then run:\n"
               "systemctl start %1")
        .arg(QLatin1String(ServiceName));
}

void TServiceInstaller::run(TAction action, const QString& executable, const QString& baseFolder) {
    if (running()) throw MeltrixError(QStringLiteral("The service command is still running."));
    if (action == TAction::Install)
        if (const std::optional<QString> refusal = Refusal(baseFolder)) throw MeltrixError(*refusal);
    FScript = scriptPath();
    const QFileInfo folder(baseFolder);
    code_page::WriteTextFile(FScript,
                             scriptText(action, executable, baseFolder, {folder.owner(), folder.group()}, FScript));
    FAction = action;
    FTimedOut = false;
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own, so that a script out of time goes with everything it started.
    FProcess->setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(FProcess.get(), &QProcess::finished, this, &TServiceInstaller::onFinished);
    connect(FProcess.get(), &QProcess::errorOccurred, this, &TServiceInstaller::onError);
    FProcess->start(QStringLiteral("/bin/sh"), {FScript});
    FTimer.start(FTimeLimit);
}

bool TServiceInstaller::running() const { return FProcess && FProcess->state() != QProcess::NotRunning; }

void TServiceInstaller::onFinished(int exitCode, QProcess::ExitStatus status) {
    FTimer.stop();
    const QString output = QString::fromLocal8Bit(FProcess->readAll()).trimmed();
    // A killed shell never ran its own removal.
    if (status != QProcess::NormalExit) QFile::remove(FScript);
    const bool succeeded = !FTimedOut && status == QProcess::NormalExit && exitCode == 0;
    emit finished(succeeded, succeeded ? successMessage(FAction) : failureMessage(exitCode, output));
}

void TServiceInstaller::onError(QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // the others end in finished
    FTimer.stop();
    QFile::remove(FScript);
    emit finished(false, FProcess->errorString());
}

void TServiceInstaller::onTimeLimit() {
    if (!running()) return;
    FTimedOut = true;
    stopScript();  // finished follows
}

// The whole group: systemctl and whatever it started go with the shell.
void TServiceInstaller::stopScript() {
    const auto group = static_cast<pid_t>(FProcess->processId());
    if (group <= 0 || ::kill(-group, SIGKILL) != 0) FProcess->kill();  // not yet a group of its own
}

QString TServiceInstaller::failureMessage(int exitCode, const QString& output) const {
    if (FTimedOut) {
        const QString limit = QString::number(static_cast<double>(FTimeLimit.count()) / 1000.0);
        return QStringLiteral("The service command did not finish within %1 s and was stopped.").arg(limit) +
               (output.isEmpty() ? QString() : u'\n' + output);
    }
    return output.isEmpty() ? QStringLiteral("The service command failed (exit code %1).").arg(exitCode) : output;
}
