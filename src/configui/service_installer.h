#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

#include <memory>

// Registers the program as a systemd service, or removes that registration, by writing a
// short shell script to the temporary folder and running it, as root would. The service runs
// the running executable without arguments (the service mode) on this installation's base
// folder. Unlike a script started and forgotten, the outcome is waited for (without blocking
// the event loop) and reported: finished(true, ...) only when every command succeeded.
class TServiceInstaller : public QObject {
    Q_OBJECT

public:
    enum class TAction { Install, Remove };

    static constexpr char ServiceName[] = "meltrix";
    static constexpr char PackageBaseFolder[] = "/var/lib/meltrix";

    struct TAccount {
        QString user;
        QString group;
    };
    static constexpr char ScriptName[] = "MeltrixExecCmd.sh";

    // unitText: the unit of the package;
    // unitFolder: where systemd looks for units of the administrator.
    explicit TServiceInstaller(QString unitText, QString unitFolder = QStringLiteral("/etc/systemd/system"),
                               QObject* parent = nullptr);

    // The script's three lines: the shebang, the line that deletes the script whatever
    // happens, and the line that installs (or removes) the unit with systemctl.
    QString scriptText(TAction action, const QString& executable, const QString& baseFolder, const TAccount& owner,
                       const QString& scriptPath) const;
    // The unit with ExecStart set to the executable; outside the package's base folder, also
    // that folder (MELTRIX_HOME, the only place it may write) and its owner as the account.
    QString unitFor(const QString& executable, const QString& baseFolder, const TAccount& owner) const;

    // Writes the script to the temporary folder and starts it; finished follows. Throws
    // MeltrixError when the script cannot be written.
    void run(TAction action, const QString& executable, const QString& baseFolder);
    bool running() const;

    static QString scriptPath();
    // "Meltrix successfully installed as a service." / "Meltrix service successfully removed."
    static QString successMessage(TAction action);

signals:
    // message: the success message, or what the script printed on failure.
    void finished(bool succeeded, const QString& message);

private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);

    QString FUnitText;
    QString FUnitFolder;
    TAction FAction = TAction::Install;
    std::unique_ptr<QProcess> FProcess;
};
