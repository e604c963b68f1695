// Service installation scripts, run for real against a stand-in systemctl, and the QR code.
#include "window_fixture.h"

#include "configui/qr_code_window.h"
#include "configui/service_installer.h"
#include "support/scoped_env.h"

#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

const QString Unit = QStringLiteral(
    "[Service]\nUser=meltrix\nGroup=meltrix\nStateDirectory=meltrix\nStateDirectoryMode=0750\n"
    "Environment=MELTRIX_HOME=/var/lib/meltrix\nEnvironment=XDG_DATA_HOME=/var/lib/meltrix\n"
    "ExecStart=/usr/bin/meltrix\nProtectHome=yes\n");
const TServiceInstaller::TAccount Owner{"plant", "staff"};

// A systemctl that records its arguments and succeeds, first on the PATH.
class FakeSystemctl {
public:
    FakeSystemctl() {
        QFile script(FFolder.filePath("systemctl"));
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(callsFile()).toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString folder() const { return FFolder.path(); }
    QString callsFile() const { return FFolder.filePath("calls"); }
    QString calls() const {
        QFile file(callsFile());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir FFolder;
};

}  // namespace

TEST(TServiceInstaller, ScriptsInstallOrRemoveTheUnitAndDeleteThemselves) {
    const TServiceInstaller installer(Unit, "/etc/systemd/system");
    const QString install = installer.scriptText(TServiceInstaller::TAction::Install, "/opt/my apps/meltrix",
                                                 "/var/lib/meltrix", Owner, "/tmp/MeltrixExecCmd.sh");
    const QStringList lines = install.split(u'\n');
    EXPECT_EQ(lines[0], "#!/bin/sh");
    EXPECT_EQ(lines[1], "trap 'rm -f -- '\\''/tmp/MeltrixExecCmd.sh'\\''' EXIT");
    EXPECT_TRUE(install.contains("ExecStart=\"/opt/my apps/meltrix\"\n")) << install.toStdString();
    EXPECT_TRUE(install.contains("User=meltrix\n"));  // the package's base folder keeps the package's unit
    EXPECT_TRUE(
        install.endsWith("> '/etc/systemd/system/meltrix.service' && systemctl daemon-reload && "
                         "systemctl enable --now meltrix\n"))
        << install.toStdString();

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
    EXPECT_EQ(installer.unitFor("/opt/meltrix/meltrix", "/home/plant/meltrix base", Owner),
              "[Service]\nUser=plant\nGroup=staff\n"
              "Environment=\"MELTRIX_HOME=/home/plant/meltrix base\"\nReadWritePaths=\"/home/plant/meltrix base\"\n"
              "Environment=\"XDG_DATA_HOME=/home/plant/meltrix base\"\n"
              "ExecStart=\"/opt/meltrix/meltrix\"\nProtectHome=read-only\n");
}

TEST(TServiceInstaller, SuccessIsReportedOnlyWhenTheScriptSucceeded) {
    FakeSystemctl systemctl;
    ScopedEnv path("PATH", (systemctl.folder() + ":" + qgetenv("PATH")).toUtf8());
    QTemporaryDir units;
    TServiceInstaller installer(Unit, units.path());
    QSignalSpy finished(&installer, &TServiceInstaller::finished);

    installer.run(TServiceInstaller::TAction::Install, "/opt/meltrix/bin/meltrix", "/var/lib/meltrix");
    ASSERT_TRUE(finished.wait(10'000));
    EXPECT_EQ(finished.last(), QList<QVariant>({true, "Meltrix successfully installed as a service."}));
    QFile unit(units.filePath("meltrix.service"));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    EXPECT_TRUE(unit.readAll().contains("ExecStart=\"/opt/meltrix/bin/meltrix\""));
    EXPECT_EQ(systemctl.calls(), "daemon-reload\nenable --now meltrix\n");
    EXPECT_FALSE(QFile::exists(TServiceInstaller::scriptPath()));  // it deleted itself

    // Nowhere to write the unit: the failure and what the shell said are reported.
    TServiceInstaller failing(Unit, units.filePath("missing/folder"));
    QSignalSpy failed(&failing, &TServiceInstaller::finished);
    failing.run(TServiceInstaller::TAction::Install, "/opt/meltrix/bin/meltrix", "/var/lib/meltrix");
    ASSERT_TRUE(failed.wait(10'000));
    EXPECT_FALSE(failed.last().at(0).toBool());
    EXPECT_TRUE(failed.last().at(1).toString().contains("missing/folder"))
        << failed.last().at(1).toString().toStdString();
    EXPECT_FALSE(QFile::exists(TServiceInstaller::scriptPath()));
}

TEST(TFormQRCode, EncodesExactlyTheSerialAndScalesWithTheWindow) {
    const QImage code = TFormQRCode::Encode("SN1");
    ASSERT_FALSE(code.isNull());
    EXPECT_EQ(code.width(), 21 + 8);  // version 1 with a quiet zone of four modules
    // The finder pattern's dark ring in the top-left corner.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(code.pixelIndex(4 + i, 4), 0) << i;
        EXPECT_EQ(code.pixelIndex(4, 4 + i), 0) << i;
    }
    EXPECT_EQ(code.pixelIndex(5, 5), 1);
    EXPECT_NE(TFormQRCode::Encode("SN2"), code);
    EXPECT_FALSE(TFormQRCode::Encode("").isNull());  // the empty text has a code too

    TFormQRCode window;
    window.SetQRCode("A1B2C3");
    EXPECT_EQ(window.windowTitle(), "QR Code");
    window.show();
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
    EXPECT_GT(darkPixels(large), 3 * darkPixels(small));
}
