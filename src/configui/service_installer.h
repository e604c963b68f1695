#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// Registers the program as a systemd service, or removes that registration, by writing a
// short shell script to the temporary folder and running it, as root would. The service runs
// the running executable without arguments (the service mode) on this installation's base
// folder. Unlike a script started and forgotten, the outcome is waited for (without blocking
// the event loop) and reported: finished(true, ...) only when every command succeeded.
// Main thread only.
class TServiceInstaller : public QObject {
    Q_OBJECT

public:
    enum class TAction { Install, Remove };

    static constexpr char ServiceName[] = "meltrix";
    static constexpr char PackageBaseFolder[] = "/var/lib/meltrix";
    static constexpr char ScriptName[] = "MeltrixExecCmd.sh";
    // A systemctl that hangs (a stuck D-Bus, a unit that never stops) must not keep the
    // installer busy for good.
    static constexpr std::chrono::milliseconds DefaultTimeLimit{60'000};

    struct TAccount {
        QString user;
        QString group;
    };

    // unitText: the unit of the package;
    // unitFolder: where systemd looks for units of the administrator.
    explicit TServiceInstaller(QString unitText, QString unitFolder = QStringLiteral("/etc/systemd/system"),
                               QObject* parent = nullptr);
    // A script still running is stopped with everything it started.
    ~TServiceInstaller() override;

    void setUnitFolder(const QString& folder);
    // How long a script may run before it is stopped and reported as failed.
    void setTimeLimit(std::chrono::milliseconds limit);

    // The script's three lines: the shebang, the line that deletes the script whatever
    // happens, and the line that installs (or removes) the unit with systemctl. Installing
    // enables the unit without starting it: the window that installs it runs on the same
    // base folder, and two installations on one folder must never run at once.
    QString scriptText(TAction action, const QString& executable, const QString& baseFolder, const TAccount& owner,
                       const QString& scriptPath) const;
    // The unit with ExecStart set to the executable; outside the package's base folder, also
    // that folder (MELTRIX_HOME, the only place it may write) and its owner as the account.
    QString unitFor(const QString& executable, const QString& baseFolder, const TAccount& owner) const;

    // Why a service must not run on this base folder, with what to do instead; nothing when
    // it may. The package's folder is always allowed; any other must exist, lie outside the
    // system's folders and belong to an account and a group other than root, which the service
    // runs as.
    static std::optional<QString> Refusal(const QString& baseFolder);

    // Writes the script to the temporary folder and starts it; finished follows. Throws
    // MeltrixError, with nothing written or started, when installing on a refused base
    // folder, while a script still runs, or when the script cannot be written.
    void run(TAction action, const QString& executable, const QString& baseFolder);
    bool running() const;

    static QString scriptPath();
    // Installed (and how to start it once the window is closed), or removed.
    static QString successMessage(TAction action);

signals:
    // message: the success message, or what went wrong (what the script printed, or that it
    // ran out of time).
    void finished(bool succeeded, const QString& message);

private:
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);
    void onTimeLimit();
    void stopScript();
    QString failureMessage(int exitCode, const QString& output) const;

    QString FUnitText;
    QString FUnitFolder;
    std::chrono::milliseconds FTimeLimit = DefaultTimeLimit;
    TAction FAction = TAction::Install;
    QString FScript;
    bool FTimedOut = false;
    QTimer FTimer;
    std::unique_ptr<QProcess> FProcess;
};
