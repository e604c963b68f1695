// Service installation scripts, run for real against a stand-in systemctl, from the installer
// and from the window's menu, and the QR code.
#include "window_fixture.h"

#include "configui/qr_code_window.h"
#include "configui/service_installer.h"
#include "support/qt_printers.h"
#include "support/scoped_env.h"
#include "util/error.h"

#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

const QString Unit = QStringLiteral(
    "[Service]\nUser=meltrix\nGroup=meltrix\nStateDirectory=meltrix\nStateDirectoryMode=0750\n"
    "Environment=MELTRIX_HOME=/var/lib/meltrix\nEnvironment=XDG_DATA_HOME=/var/lib/meltrix\n"
    "ExecStart=/usr/bin/meltrix\nProtectHome=yes\n");
const TServiceInstaller::TAccount Owner{"plant", "staff"};
const QString Installed =
    "Meltrix successfully installed as a service.\n\n"
    "It starts with the system from now on. To start it now, close this window first (the "
    "window and the service must not run on the same files at once), then run:\n"
    "systemctl start meltrix";
const QString Removed = "Meltrix service successfully removed.";

// A systemctl first on the PATH that records its arguments, then behaves as told (by default
// it succeeds).
class FakeSystemctl {
public:
    // Members are built in declaration order, so FFolder exists before FPath's initializer calls
    // folder(). Putting that folder first on PATH makes a script's plain "systemctl" resolve to
    // the file written here. behave({}) leaves the line after the echo empty, so by default the
    // script exits with the echo's status, which is success.
    FakeSystemctl() : FPath("PATH", (folder() + ":" + qgetenv("PATH")).toUtf8()) { behave({}); }
    // Rewrites the same file each time, so a test can change what systemctl does between two runs
    // of the installer.
    void behave(const QString& behaviour) {
        QFile script(FFolder.filePath("systemctl"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script first appends all its arguments, as one line, to the calls file and only then
        // runs the given text. A failing command is still recorded: "daemon-reload" then "enable
        // meltrix" leave "daemon-reload\nenable meltrix\n".
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n%2\n").arg(callsFile(), behaviour).toUtf8());
        script.close();
        // Owner-only rights, with the execute bit the shell needs to run the file through PATH.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Writes its process id and sleeps for good.
    QString hangs() const { return QStringLiteral("echo $$ > '%1'\nexec sleep 600").arg(pidFile()); }
    QString folder() const { return FFolder.path(); }
    QString callsFile() const { return FFolder.filePath("calls"); }
    // hangs() writes $$ here. exec replaces the shell with sleep under the same process id, so
    // this file names the process that must later be gone.
    QString pidFile() const { return FFolder.filePath("pid"); }
    // Empty when systemctl was never called, because Contents gives an empty string for a file it
    // cannot open.
    QString calls() const { return Contents(callsFile()); }

    static QString Contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir FFolder;
    ScopedEnv FPath;
};

// Gone, or a zombie nobody reaped yet: either way it runs no more.
bool Ended(pid_t process) {
    // The state letter follows the last ')' of the stat line, because the command name in
    // parentheses may itself contain ')'. A missing file reads as empty and counts as ended.
    const QString stat = FakeSystemctl::Contents(QStringLiteral("/proc/%1/stat").arg(process));
    return stat.isEmpty() || stat.section(u')', -1).trimmed().startsWith(u'Z');
}

constexpr uid_t Nobody = 65534;

// A folder that an ordinary account owns (the tests may run as root): the service would run
// as that account. Given back to root when done.
class OrdinaryOwner {
public:
    // Only root can hand a folder to another account. Otherwise the folder already belongs to the
    // non-root account running the tests, which is what the tests need. The group parameter lets a
    // test pair a non-root owner with group 0.
    explicit OrdinaryOwner(const QString& folder, gid_t group = Nobody) : FFolder(folder.toLocal8Bit()) {
        if (geteuid() == 0) {
            EXPECT_EQ(chown(FFolder.constData(), Nobody, group), 0);
        }
    }
    // Runs only as root, setting owner and group back to 0.
    ~OrdinaryOwner() {
        if (geteuid() == 0) {
            EXPECT_EQ(chown(FFolder.constData(), 0, 0), 0);
        }
    }
    // Not copyable, so each folder's ownership is handed back exactly once.
    OrdinaryOwner(const OrdinaryOwner&) = delete;
    OrdinaryOwner& operator=(const OrdinaryOwner&) = delete;

private:
    // Kept as local 8-bit bytes because chown takes a C string.
    QByteArray FFolder;
};

}  // namespace

TEST(TServiceInstaller, ScriptsInstallOrRemoveTheUnitAndDeleteThemselves) {
    const TServiceInstaller installer(Unit, "/etc/systemd/system");
    const QString install = installer.scriptText(TServiceInstaller::TAction::Install, "/opt/my apps/meltrix",
                                                 "/var/lib/meltrix", Owner, "/tmp/MeltrixExecCmd.sh");
    const QStringList lines = install.split(u'\n');
    EXPECT_EQ(lines[0], "#!/bin/sh");
    // Inside the single-quoted trap body, '\'' closes the quote, adds an escaped quote and reopens
    // it, so the script path stays single-quoted within the trap command.
    EXPECT_EQ(lines[1], "trap 'rm -f -- '\\''/tmp/MeltrixExecCmd.sh'\\''' EXIT");
    // A binary path with a space is double-quoted in ExecStart.
    EXPECT_TRUE(install.contains("ExecStart=\"/opt/my apps/meltrix\"\n")) << install.toStdString();
    EXPECT_TRUE(install.contains("User=meltrix\n"));  // the package's base folder keeps the package's unit
    // Enabled, not started: the window that installs it runs on the same files.
    EXPECT_TRUE(
        install.endsWith("> '/etc/systemd/system/meltrix.service' && systemctl daemon-reload && "
                         "systemctl enable meltrix\n"))
        << install.toStdString();

    // Removing ignores the binary and base folder given. Because of &&, the unit file is deleted
    // only after disable --now succeeds, and the daemon is reloaded last.
    EXPECT_EQ(
        installer.scriptText(TServiceInstaller::TAction::Remove, "/usr/bin/meltrix", "/srv", Owner,
                             "/tmp/MeltrixExecCmd.sh"),
        "#!/bin/sh\n"
        "trap 'rm -f -- '\\''/tmp/MeltrixExecCmd.sh'\\''' EXIT\n"
        "systemctl disable --now meltrix && rm -f '/etc/systemd/system/meltrix.service' && systemctl daemon-reload\n");
}

// Another base folder: the service runs as its owner and may write that folder alone.
TEST(TServiceInstaller, AnotherBaseFolderRunsAsItsOwnerAndMayWriteOnlyThere) {
    const TServiceInstaller installer(Unit, "/etc/systemd/system");
    // Paths with spaces are double-quoted in both Environment and ReadWritePaths. The
    // StateDirectory lines of the package's unit do not appear, and ProtectHome becomes read-only.
    EXPECT_EQ(installer.unitFor("/opt/meltrix/meltrix", "/home/plant/meltrix base", Owner),
              "[Service]\nUser=plant\nGroup=staff\n"
              "Environment=\"MELTRIX_HOME=/home/plant/meltrix base\"\nReadWritePaths=\"/home/plant/meltrix base\"\n"
              "Environment=\"XDG_DATA_HOME=/home/plant/meltrix base\"\n"
              "ExecStart=\"/opt/meltrix/meltrix\"\nProtectHome=read-only\n");
}

TEST(TServiceInstaller, SuccessIsReportedOnlyWhenTheScriptSucceeded) {
    FakeSystemctl systemctl;
    QTemporaryDir units;
    TServiceInstaller installer(Unit, units.path());
    QSignalSpy finished(&installer, &TServiceInstaller::finished);

    // run returns at once; the outcome arrives later through finished as (success, message).
    installer.run(TServiceInstaller::TAction::Install, "/opt/meltrix/bin/meltrix", "/var/lib/meltrix");
    ASSERT_TRUE(finished.wait(10'000));
    EXPECT_EQ(finished.last(), QList<QVariant>({true, Installed}));
    QFile unit(units.filePath("meltrix.service"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    EXPECT_TRUE(unit.readAll().contains("ExecStart=\"/opt/meltrix/bin/meltrix\""));
    // Only reload and enable are called; nothing starts the service.
    EXPECT_EQ(systemctl.calls(), "daemon-reload\nenable meltrix\n");
    EXPECT_FALSE(QFile::exists(TServiceInstaller::scriptPath()));  // it deleted itself

    // Nowhere to write the unit: the failure and what the shell said are reported.
    TServiceInstaller failing(Unit, units.filePath("missing/folder"));
    // The unit's folder does not exist, so the shell's redirection fails. Its error text names the
    // path and comes back as the message.
    QSignalSpy failed(&failing, &TServiceInstaller::finished);
    failing.run(TServiceInstaller::TAction::Install, "/opt/meltrix/bin/meltrix", "/var/lib/meltrix");
    ASSERT_TRUE(failed.wait(10'000));
    EXPECT_FALSE(failed.last().at(0).toBool());
    EXPECT_TRUE(failed.last().at(1).toString().contains("missing/folder"))
        << failed.last().at(1).toString().toStdString();
    // The trap removes the script on failure as well.
    EXPECT_FALSE(QFile::exists(TServiceInstaller::scriptPath()));
}

TEST(TServiceInstaller, RemovingDisablesAndStopsTheServiceAndDeletesTheUnit) {
    FakeSystemctl systemctl;
    QTemporaryDir units;
    // An empty unit file is enough for the remove script's rm to have something to delete.
    QFile unit(units.filePath("meltrix.service"));
    ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
    unit.close();
    TServiceInstaller installer(Unit, units.path());
    QSignalSpy finished(&installer, &TServiceInstaller::finished);

    installer.run(TServiceInstaller::TAction::Remove, "/usr/bin/meltrix", "/var/lib/meltrix");
    ASSERT_TRUE(finished.wait(10'000));
    EXPECT_EQ(finished.last(), QList<QVariant>({true, Removed}));
    // disable --now comes before daemon-reload, matching the script's && chain.
    EXPECT_EQ(systemctl.calls(), "disable --now meltrix\ndaemon-reload\n");
    EXPECT_FALSE(unit.exists());
    EXPECT_FALSE(QFile::exists(TServiceInstaller::scriptPath()));
}

// The service runs as the base folder's owner and writes there: never as root, never in the
// system's folders. The package's own folder is the exception.
TEST(TServiceInstaller, RefusesBaseFoldersOfTheSystemOrOfRoot) {
    QTemporaryDir scratch;
    const QString ordinary = scratch.filePath("ordinary");
    ASSERT_TRUE(QDir().mkpath(ordinary));
    // Given to the ordinary account when running as root, so this case is allowed either way.
    const OrdinaryOwner owner(ordinary);
    const QString linkToSystem = scratch.filePath("usr-lib");
    // A link into /usr/lib must be refused as a system folder, while the message quotes the path
    // exactly as given.
    ASSERT_TRUE(QFile::link("/usr/lib", linkToSystem));
    const QString rootGroup = scratch.filePath("root-group");
    ASSERT_TRUE(QDir().mkpath(rootGroup));
    // Owner not root, but group 0, to reach the group check on its own.
    const OrdinaryOwner ownerInRootGroup(rootGroup, 0);

    struct TCase {
        QString folder;
        QString fault;  // empty: allowed
    };
    // Each case is checked against TServiceInstaller::Refusal. /var/lib/meltrix is allowed whether
    // or not it exists, and with or without a trailing slash.
    std::vector<TCase> cases = {
        {"/usr/bin", "is a system folder"},
        {"/", "is a system folder"},
        {"/etc/meltrix-nowhere", "does not exist"},
        {linkToSystem, "is a system folder"},
        {"/tmp", "belongs to root"},
        {ordinary, ""},
        {"/var/lib/meltrix", ""},  // the package's folder, whether or not it exists yet
        {"/var/lib/meltrix/", ""},
    };
    // Only root can give a folder to the group root.
    if (geteuid() == 0) cases.push_back({rootGroup, "belongs to the group root"});
    for (const auto& c : cases) {
        const std::optional<QString> refusal = TServiceInstaller::Refusal(c.folder);
        if (c.fault.isEmpty()) {
            // The text after << is evaluated only when the expectation fails, that is when refusal
            // holds a value, so the dereference never touches an empty optional.
            EXPECT_FALSE(refusal.has_value()) << c.folder.toStdString() << ": " << refusal->toStdString();
            continue;
        }
        // A fatal assertion stops the test here, so the dereferences below always see a value.
        ASSERT_TRUE(refusal.has_value()) << c.folder.toStdString();
        // For example "/tmp" with "belongs to root" must start: Meltrix was not installed as a
        // service: its base folder "/tmp" belongs to root.
        EXPECT_TRUE(refusal->startsWith(
            QStringLiteral("Meltrix was not installed as a service: its base folder \"%1\" %2").arg(c.folder, c.fault)))
            << refusal->toStdString();
        EXPECT_TRUE(
            refusal->contains("Set MELTRIX_HOME to a folder owned by the account that should run the service, "
                              "or to /var/lib/meltrix"))
            << refusal->toStdString();
    }
}

TEST(TServiceInstaller, ARefusedInstallationWritesAndRunsNothingButRemovingStillWorks) {
    FakeSystemctl systemctl;
    QTemporaryDir units;
    TServiceInstaller installer(Unit, units.path());
    QSignalSpy finished(&installer, &TServiceInstaller::finished);

    try {
        // A refused install throws MeltrixError from run itself, before any script or unit is
        // written. ADD_FAILURE is reached only if nothing was thrown.
        installer.run(TServiceInstaller::TAction::Install, "/usr/bin/meltrix", "/usr/bin");
        ADD_FAILURE() << "installed on /usr/bin";
    } catch (const MeltrixError& error) {
        EXPECT_EQ(error.message(), TServiceInstaller::Refusal("/usr/bin"));
    }
    // No script started, no file written, no signal sent, no systemctl call.
    EXPECT_FALSE(installer.running());
    EXPECT_FALSE(QFile::exists(TServiceInstaller::scriptPath()));
    EXPECT_TRUE(QDir(units.path()).isEmpty());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(systemctl.calls(), "");

    // Removing skips the base folder check, so the same refused folder still lets the service be
    // removed.
    installer.run(TServiceInstaller::TAction::Remove, "/usr/bin/meltrix", "/usr/bin");
    ASSERT_TRUE(finished.wait(10'000));
    EXPECT_EQ(finished.last(), QList<QVariant>({true, Removed}));
}

// A hung systemctl: the script and what it started are stopped once the time is up, the
// script file goes too, and the installer takes the next command.
TEST(TServiceInstaller, AScriptOutOfTimeIsStoppedWithEverythingItStarted) {
    FakeSystemctl systemctl;
    systemctl.behave(systemctl.hangs());
    QTemporaryDir units;
    TServiceInstaller installer(Unit, units.path());
    // 1500 ms appears in the message as "1.5 s".
    installer.setTimeLimit(std::chrono::milliseconds(1'500));
    QSignalSpy finished(&installer, &TServiceInstaller::finished);

    installer.run(TServiceInstaller::TAction::Install, "/usr/bin/meltrix", "/var/lib/meltrix");
    // The wait allows for the time limit plus stopping the script and its children.
    ASSERT_TRUE(finished.wait(20'000));
    EXPECT_EQ(finished.last(),
              QList<QVariant>({false, "The service command did not finish within 1.5 s and was stopped."}));
    EXPECT_FALSE(installer.running());
    EXPECT_FALSE(QFile::exists(TServiceInstaller::scriptPath()));
    // toInt gives 0 for an empty or missing file, which the next assertion catches as "the hung
    // systemctl never ran".
    const pid_t hung = FakeSystemctl::Contents(systemctl.pidFile()).trimmed().toInt();
    ASSERT_GT(hung, 0);
    // Ended also accepts a zombie, since the stopped process may not have been reaped yet.
    EXPECT_TRUE(SpinUntil([hung] { return Ended(hung); })) << "systemctl " << hung << " still runs";

    // systemctl succeeds again; a second run proves the installer accepts a new command after a
    // timeout.
    systemctl.behave({});
    installer.run(TServiceInstaller::TAction::Install, "/usr/bin/meltrix", "/var/lib/meltrix");
    ASSERT_TRUE(finished.wait(10'000));
    EXPECT_EQ(finished.last(), QList<QVariant>({true, Installed}));
}

// ---------------------------------------------------------------- the window's menu

namespace {

struct TShownBox {
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the next message box with OK, keeping what it showed; thenArm runs while the box is
// still open, so that a box opened right after this one is answered as well.
std::shared_ptr<bool> AnswerNextBox(TShownBox& shown, const QString& screenshot,
                                    const std::function<void()>& thenArm = {}, int timeoutMs = 5'000) {
    // The returned flag is what callers test to know the box was answered. shown is captured by
    // reference, so the caller's TShownBox must outlive the box.
    return AnswerNextModal(
        [&shown, screenshot, thenArm](QWidget& modal) {
            auto* box = qobject_cast<QMessageBox*>(&modal);
            // A fatal assertion here only leaves this lambda, so a modal that is not a message box
            // is left unanswered.
            ASSERT_NE(box, nullptr) << modal.metaObject()->className();
            shown = {box->text(), box->icon()};
            SaveScreenshot(*box, screenshot);
            // The watcher for the next box must be armed before the click, because that box can
            // open as soon as this one closes.
            if (thenArm) thenArm();
            box->button(QMessageBox::Ok)->click();
        },
        timeoutMs);
}

// Returns the first entry under the Options menu whose text matches exactly, or nullptr when there
// is none.
QAction* OptionsMenuEntry(QMainWindow& window, const QString& text) {
    for (QAction* menu : window.menuBar()->actions())
        if (menu->text() == "Options")
            for (QAction* entry : menu->menu()->actions())
                if (entry->text() == text) return entry;
    return nullptr;
}

class ServiceMenuTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        openWindow();
        // Set only after openWindow, since the installer belongs to the window; unit files then
        // land in the test's temporary folder.
        window->serviceInstaller().setUnitFolder(units.path());
    }

    // Chooses the menu entry; answers the warning, then the box with the outcome.
    TShownBox choose(const QString& entry, const QString& screenshot) {
        QAction* action = OptionsMenuEntry(*window, entry);
        if (!action) {
            ADD_FAILURE() << "no menu entry " << entry.toStdString();
            return {};
        }
        TShownBox warning;
        TShownBox outcome;
        // Stays null until the warning's thenArm runs, which is why the wait below checks the
        // pointer before reading it.
        std::shared_ptr<bool> outcomeAnswered;
        const auto warned = AnswerNextBox(warning, "service_warning",
                                          [&] { outcomeAnswered = AnswerNextBox(outcome, screenshot, {}, 20'000); });
        action->trigger();
        EXPECT_TRUE(*warned);
        EXPECT_EQ(warning.text, "This command only will work if Meltrix app is in \"root\" mode!");
        EXPECT_EQ(warning.icon, QMessageBox::Warning);
        // Waits for the outcome box to be answered, up to 20 s.
        EXPECT_TRUE(SpinUntil([&] { return outcomeAnswered && *outcomeAnswered; }, 20'000));
        return outcome;
    }

    QString unitFile() const { return units.filePath("meltrix.service"); }

    // Declared as members so the fake systemctl stays first on PATH for the whole test.
    FakeSystemctl systemctl;
    QTemporaryDir units;
};

}  // namespace

TEST_F(ServiceMenuTest, InstallingEnablesTheUnitForTheBaseFoldersOwnerAndSaysHowToStartIt) {
    // Given to an ordinary account when running as root; otherwise the window's base folder would
    // be refused.
    const OrdinaryOwner owner(app_paths::BaseFolder());
    const TShownBox outcome = choose("Install system service", "service_installed");
    EXPECT_EQ(outcome.icon, QMessageBox::Information);
    EXPECT_EQ(outcome.text, Installed);
    EXPECT_EQ(systemctl.calls(), "daemon-reload\nenable meltrix\n");
    const QString unit = FakeSystemctl::Contents(unitFile());
    const QFileInfo base(app_paths::BaseFolder());
    // User and Group come from the base folder's owner and group as read through QFileInfo.
    EXPECT_TRUE(unit.contains("\nUser=" + base.owner() + "\nGroup=" + base.group() + "\n")) << unit.toStdString();
    EXPECT_TRUE(unit.contains("Environment=\"MELTRIX_HOME=" + app_paths::BaseFolder() + "\"\n"));
    // ExecStart names the running binary itself.
    EXPECT_TRUE(unit.contains("ExecStart=\"" + QCoreApplication::applicationFilePath() + "\"\n"));
    EXPECT_FALSE(QFile::exists(TServiceInstaller::scriptPath()));
}

TEST_F(ServiceMenuTest, AFailedSystemctlIsShownAsAnError) {
    const OrdinaryOwner owner(app_paths::BaseFolder());
    // For any first argument but enable, the test succeeds and || skips the braces. For enable,
    // the script writes to stderr and exits 1, so daemon-reload passes and enable fails.
    systemctl.behave("[ \"$1\" != enable ] || { echo 'Failed to enable unit: Access denied' >&2; exit 1; }");
    const TShownBox outcome = choose("Install system service", "service_failed");
    EXPECT_EQ(outcome.icon, QMessageBox::Critical);
    // The message box shows exactly what systemctl wrote to stderr.
    EXPECT_EQ(outcome.text, "Failed to enable unit: Access denied");
    EXPECT_EQ(systemctl.calls(), "daemon-reload\nenable meltrix\n");
}

// The window's base folder belongs to root when the tests run as root.
TEST_F(ServiceMenuTest, ARootOwnedBaseFolderIsRefusedOnScreenWhileRemovingStillWorks) {
    // Only meaningful when the tests run as root, since only then does the base folder belong to
    // root.
    if (QFileInfo(app_paths::BaseFolder()).ownerId() != 0) GTEST_SKIP() << "the base folder is not root's";
    const TShownBox refused = choose("Install system service", "service_refused");
    EXPECT_EQ(refused.icon, QMessageBox::Critical);
    EXPECT_EQ(refused.text, TServiceInstaller::Refusal(app_paths::BaseFolder()));
    EXPECT_TRUE(refused.text.contains("belongs to root")) << refused.text.toStdString();
    // A refusal runs and writes nothing.
    EXPECT_EQ(systemctl.calls(), "");
    EXPECT_TRUE(QDir(units.path()).isEmpty());
    EXPECT_FALSE(QFile::exists(TServiceInstaller::scriptPath()));

    // An empty unit file is put in place so that removing has something to delete.
    QFile unit(unitFile());
    ASSERT_TRUE(unit.open(QIODevice::WriteOnly));
    unit.close();
    const TShownBox removed = choose("Remove system service", "service_removed");
    EXPECT_EQ(removed.icon, QMessageBox::Information);
    EXPECT_EQ(removed.text, Removed);
    EXPECT_EQ(systemctl.calls(), "disable --now meltrix\ndaemon-reload\n");
    EXPECT_FALSE(unit.exists());
}

TEST(TFormQRCode, EncodesExactlyTheSerialAndScalesWithTheWindow) {
    const QImage code = TFormQRCode::Encode("SN1");
    ASSERT_FALSE(code.isNull());
    // Version 1 is 21 modules across; 21 + 8 pixels means one pixel per module.
    EXPECT_EQ(code.width(), 21 + 8);  // version 1 with a quiet zone of four modules
    // The finder pattern's dark ring in the top-left corner.
    for (int i = 0; i < 7; ++i) {
        // Index 0 is dark. The finder starts 4 pixels in, after the quiet zone, and its top row
        // and left column are dark along all 7 modules.
        EXPECT_EQ(code.pixelIndex(4 + i, 4), 0) << i;
        EXPECT_EQ(code.pixelIndex(4, 4 + i), 0) << i;
    }
    // One module inside the corner lies in the finder's light band, index 1.
    EXPECT_EQ(code.pixelIndex(5, 5), 1);
    // A different text gives a different image.
    EXPECT_NE(TFormQRCode::Encode("SN2"), code);
    EXPECT_FALSE(TFormQRCode::Encode("").isNull());  // the empty text has a code too

    TFormQRCode window;
    window.SetQRCode("A1B2C3");
    EXPECT_EQ(window.windowTitle(), "QR Code");
    window.show();
    // Grabbed at the default size, before the resize below.
    const QImage small = window.grab().toImage();
    window.resize(650, 580);
    const QImage large = window.grab().toImage();
    SaveScreenshot(window, "qr_code");
    // The dark area grows with the window.
    const auto darkPixels = [](const QImage& image) {
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
        return dark;
    };
    // At 650 by 580, the dark area must be more than three times that of the default size.
    EXPECT_GT(darkPixels(large), 3 * darkPixels(small));
}
