#include "configui/service_installer.h"

#include "util/code_page.h"
#include "util/error.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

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
    : QObject(parent), FUnitText(std::move(unitText)), FUnitFolder(std::move(unitFolder)) {}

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
            ? QStringLiteral("printf '%s' %1 > %2 && systemctl daemon-reload && systemctl enable --now %3")
                  .arg(ShellQuoted(unitFor(executable, baseFolder, owner)), unitFile, service)
            : QStringLiteral("systemctl disable --now %1 && rm -f %2 && systemctl daemon-reload")
                  .arg(service, unitFile);
    return QStringLiteral("#!/bin/sh\ntrap %1 EXIT\n%2\n")
        .arg(ShellQuoted(QStringLiteral("rm -f -- ") + ShellQuoted(script)), command);
}

QString TServiceInstaller::scriptPath() { return QDir(QDir::tempPath()).filePath(QString::fromLatin1(ScriptName)); }

QString TServiceInstaller::successMessage(TAction action) {
    return action == TAction::Install ? QStringLiteral("Meltrix successfully installed as a service.")
                                      : QStringLiteral("Meltrix service successfully removed.");
}

void TServiceInstaller::run(TAction action, const QString& executable, const QString& baseFolder) {
    if (running()) throw MeltrixError(QStringLiteral("The service command is still running."));
    const QString script = scriptPath();
    const QFileInfo folder(baseFolder);
    code_page::WriteTextFile(script,
                             scriptText(action, executable, baseFolder, {folder.owner(), folder.group()}, script));
    FAction = action;
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessChannelMode(QProcess::MergedChannels);
    connect(FProcess.get(), &QProcess::finished, this, &TServiceInstaller::onFinished);
    connect(FProcess.get(), &QProcess::errorOccurred, this, &TServiceInstaller::onError);
    FProcess->start(QStringLiteral("/bin/sh"), {script});
}

bool TServiceInstaller::running() const { return FProcess && FProcess->state() != QProcess::NotRunning; }

void TServiceInstaller::onFinished(int exitCode, QProcess::ExitStatus status) {
    const QString output = QString::fromLocal8Bit(FProcess->readAll()).trimmed();
    const bool succeeded = status == QProcess::NormalExit && exitCode == 0;
    emit finished(
        succeeded,
        succeeded
            ? successMessage(FAction)
            : (output.isEmpty() ? QStringLiteral("The service command failed (exit code %1).").arg(exitCode) : output));
}

void TServiceInstaller::onError(QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // the others end in finished
    emit finished(false, FProcess->errorString());
}
