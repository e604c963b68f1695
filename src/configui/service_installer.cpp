#include "configui/service_installer.h"

#include "util/code_page.h"
#include "util/error.h"

#include <QDir>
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

QString TServiceInstaller::unitFor(const QString& executable, const QString& baseFolder) const {
    QString unit = FUnitText;
    // systemd reads a quoted path whole, spaces included.
    unit.replace(QRegularExpression(QStringLiteral("^ExecStart=.*$"), QRegularExpression::MultilineOption),
                 QStringLiteral("ExecStart=\"%1\"").arg(executable));
    unit.replace(QRegularExpression(QStringLiteral("^Environment=MELTRIX_HOME=.*$"), QRegularExpression::MultilineOption),
                 QStringLiteral("Environment=\"MELTRIX_HOME=%1\"").arg(baseFolder));
    return unit;
}

QString TServiceInstaller::scriptText(TAction action, const QString& executable, const QString& baseFolder,
                                      const QString& script) const {
    const QString unitFile = ShellQuoted(UnitFile(FUnitFolder));
    const QString service = QString::fromLatin1(ServiceName);
    const QString command =
        action == TAction::Install
            ? QStringLiteral("printf '%s' %1 > %2 && systemctl daemon-reload && systemctl enable --now %3")
                  .arg(ShellQuoted(unitFor(executable, baseFolder)), unitFile, service)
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
    code_page::WriteTextFile(script, scriptText(action, executable, baseFolder, script));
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
    emit finished(succeeded, succeeded ? successMessage(FAction)
                                       : (output.isEmpty() ? QStringLiteral("The service command failed (exit code %1).")
                                                                 .arg(exitCode)
                                                           : output));
}

void TServiceInstaller::onError(QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // the others end in finished
    emit finished(false, FProcess->errorString());
}
