/*
 * Checks the settings store, which keeps one INI file in the application base folder. TSettings
 * reads and writes the MQTT section, builds the broker connection from it, and reads the log,
 * summary-reserve and metrics limits from other sections. Each test starts with no settings file
 * and with no title override. A test that needs a given starting state writes raw INI bytes.
 * Outcomes are read back either through a fresh TSettings or straight from the file with TIniFile,
 * so what is on disk and what the object reports are checked separately.
 */
#include "settings/settings.h"

#include "settings/brand.h"
#include "util/app_paths.h"
#include "util/error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

class Settings : public ::testing::Test {
protected:
    // The base folder must exist before anything writes the settings file. Removing the file makes
    // every test start as a fresh installation.
    void SetUp() override {
        QDir().mkpath(app_paths::BaseFolder());
        QFile::remove(app_paths::SettingsFile());
    }

    // Resetting the title keeps a test that changes the program title from changing the broker
    // defaults seen by later tests.
    void TearDown() override {
        QFile::remove(app_paths::SettingsFile());
        app_paths::OverrideTitle(QString());
    }

    // Replaces the whole file with exact bytes, line endings included, so tests can feed CRLF,
    // LF-only or malformed values.
    static void write(const QByteArray& bytes) {
        QFile file(app_paths::SettingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static QByteArray content() {
        QFile file(app_paths::SettingsFile());
        // A missing file reads as empty bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The "<absent>" default tells a removed key apart from a key stored with an empty value. For
    // example, Host reads "" after the Port fallback below, not "<absent>".
    static QString mqtt(const QString& key) {
        return TIniFile(app_paths::SettingsFile()).ReadString("MQTT", key, "<absent>");
    }

    // The password holds commas, a semicolon, a percent sign and a hash. Round trips through Save,
    // Load and Broker show these characters are stored and read back verbatim.
    static TServerConfig Local(const QString& port) {
        TServerConfig screen;
        screen.Padrao = false;
        screen.Host = "broker.local";
        screen.User = "user";
        screen.Password = "p,w;%#";
        screen.Port = port;
        screen.UseSsl = true;
        screen.Description = "Plant 1";
        return screen;
    }

    TSettings settings;
};

}  // namespace

// With no file, Load chooses the cloud and makes a description of 32 upper-case hex digits. It
// writes only Padrao and Description, never the broker keys.
TEST_F(Settings, FreshInstallationChoosesCloudAndStoresANewDescription) {
    const TServerConfig screen = settings.Load();
    EXPECT_TRUE(screen.Padrao);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(screen.Description).hasMatch())
        << screen.Description.toStdString();
    EXPECT_TRUE(screen.Host.isEmpty() && screen.User.isEmpty() && screen.Password.isEmpty());
    EXPECT_TRUE(screen.Port.isEmpty());

    EXPECT_EQ(mqtt("Padrao"), "1");
    EXPECT_EQ(mqtt("Description"), screen.Description);
    EXPECT_EQ(settings.Description(), screen.Description);
    for (const char* key : {"Host", "User", "Password", "Port", "UseSsl"}) EXPECT_EQ(mqtt(key), "<absent>");

    EXPECT_EQ(TSettings().Load(), screen);  // the description is made once
}

TEST_F(Settings, LoadShowsAndKeepsALocalBroker) {
    // A complete CRLF file with Padrao=0 loads exactly as the local configuration, and the loaded
    // keys are still in the file afterwards.
    write(
        "[MQTT]\r\nPadrao=0\r\nHost=broker.local\r\nUser=user\r\nPassword=p,w;%#\r\n"
        "Port=1999\r\nUseSsl=1\r\nDescription=Plant 1\r\n");
    EXPECT_EQ(settings.Load(), Local("1999"));
    EXPECT_EQ(mqtt("Host"), "broker.local");
    EXPECT_EQ(mqtt("Port"), "1999");

    // LF-only text with a port that is not a number. Load shows 1883 and writes that back, and the
    // missing Host is stored as an empty value. Save's fallback for the same input is 8883 (next
    // test).
    write("[MQTT]\nPadrao=0\nPort=abc\nDescription=D\n");
    const TServerConfig screen = settings.Load();
    EXPECT_EQ(screen.Port, "1883");
    EXPECT_EQ(mqtt("Port"), "1883");
    EXPECT_EQ(mqtt("Host"), "");
}

// Save returns the screen values as typed, while the file gets the trimmed port as a number, or
// 8883 when it does not parse. " 1884 " stores 1884. "18 83" stores 8883 because the inner space
// remains after trimming.
TEST_F(Settings, LocalSaveStoresTheTypedPortOr8883) {
    const std::pair<QString, int> ports[] = {
        {"", 8883}, {"  ", 8883}, {"abc", 8883}, {"18 83", 8883}, {" 1884 ", 1884}, {"1883", 1883},
    };
    for (const auto& [typed, stored] : ports) {
        EXPECT_EQ(settings.Save(Local(typed)), Local(typed));
        EXPECT_EQ(TIniFile(app_paths::SettingsFile()).ReadInteger("MQTT", "Port", -1), stored) << typed.toStdString();
        // Broker reads back the same integer that was stored.
        EXPECT_EQ(settings.Broker().Port, stored);
    }
    EXPECT_EQ(mqtt("Padrao"), "0");
    EXPECT_EQ(mqtt("Password"), "p,w;%#");
    EXPECT_EQ(mqtt("UseSsl"), "1");
}

// Switching to the cloud removes Host, User, Password, Port and UseSsl from the file. Description,
// Padrao and AutoStart stay, in that order and with LF endings. The returned config keeps only
// Padrao and Description.
TEST_F(Settings, SwitchingToCloudRemovesTheBrokerKeysAndFallsBackToTheBrand) {
    settings.Save(Local("1999"));
    settings.setAutoStart(true);
    TServerConfig cloud = Local("1999");
    cloud.Padrao = true;

    TServerConfig shown;
    shown.Padrao = true;
    shown.Description = "Plant 1";
    EXPECT_EQ(settings.Save(cloud), shown);
    EXPECT_EQ(content(), "[MQTT]\nDescription=Plant 1\nPadrao=1\nAutoStart=1\n");

    // With Padrao set, Broker ignores stored values and uses the default brand credentials on port
    // 1883 without SSL.
    const TBrokerSettings broker = settings.Broker();
    EXPECT_EQ(broker.Host, QString::fromUtf16(brand::DefaultHost));
    EXPECT_EQ(broker.User, QString::fromUtf16(brand::DefaultUser));
    EXPECT_EQ(broker.Password, QString::fromUtf16(brand::DefaultPassword));
    EXPECT_EQ(broker.Port, 1883);
    EXPECT_FALSE(broker.UseSsl);
}

// The title decides which built-in credentials Broker uses. The client set is chosen when the
// title equals the client title in any letter case. A title that only starts with it gets the
// default set, and IsClientBrand agrees with that choice.
TEST_F(Settings, BrokerDefaultsFollowTheProgramTitle) {
    struct Case {
        const char* title;
        const char16_t *host, *user, *password;
    };
    const Case cases[] = {
        {"quorinview", brand::ClientHost, brand::ClientUser, brand::ClientPassword},
        {"QuorinView", brand::ClientHost, brand::ClientUser, brand::ClientPassword},
        {"meltrix", brand::DefaultHost, brand::DefaultUser, brand::DefaultPassword},
        {"quorinview2", brand::DefaultHost, brand::DefaultUser, brand::DefaultPassword},
    };
    for (const Case& c : cases) {
        app_paths::OverrideTitle(c.title);
        const TBrokerSettings broker = TSettings().Broker();
        EXPECT_EQ(broker.Host, QString::fromUtf16(c.host)) << c.title;
        EXPECT_EQ(broker.User, QString::fromUtf16(c.user)) << c.title;
        EXPECT_EQ(broker.Password, QString::fromUtf16(c.password)) << c.title;
        EXPECT_EQ(brand::IsClientBrand(), c.host == brand::ClientHost) << c.title;
    }
    // The two passwords have fixed lengths, so any change to either constant shows here.
    EXPECT_EQ(QString::fromUtf16(brand::DefaultPassword).size(), 40);
    EXPECT_EQ(QString::fromUtf16(brand::ClientPassword).size(), 12);
}

// A saved local broker comes back from Broker with the port as an integer and UseSsl set.
TEST_F(Settings, BrokerUsesTheStoredLocalValues) {
    settings.Save(Local("1999"));
    const TBrokerSettings broker = settings.Broker();
    EXPECT_EQ(broker.Host, "broker.local");
    EXPECT_EQ(broker.User, "user");
    EXPECT_EQ(broker.Password, "p,w;%#");
    EXPECT_EQ(broker.Port, 1999);
    EXPECT_TRUE(broker.UseSsl);
}

// setAutoStart writes to the file at once, without Save. A later Load does not reset it, and a new
// TSettings reads it back.
TEST_F(Settings, AutoStartIsStoredOnEveryClickAndSurvivesLoads) {
    EXPECT_FALSE(settings.AutoStart());
    settings.setAutoStart(true);
    EXPECT_EQ(mqtt("AutoStart"), "1");
    settings.Load();
    EXPECT_TRUE(TSettings().AutoStart());
    settings.setAutoStart(false);
    EXPECT_EQ(mqtt("AutoStart"), "0");
}

// A description holding CR LF would end its value and start a new key line. Save refuses it by
// throwing, and the file stays byte for byte as before.
TEST_F(Settings, RefusedSaveLeavesTheFileAsItWas) {
    settings.Save(Local("1999"));
    const QByteArray before = content();
    TServerConfig cloud = Local("");
    cloud.Padrao = true;
    cloud.Description = "Plant\r\nHost=evil";
    EXPECT_THROW(settings.Save(cloud), MeltrixError);
    EXPECT_EQ(content(), before);

    // A folder cannot exist beneath the settings file itself, so this path cannot be written and
    // Save must throw.
    TSettings nowhere(app_paths::SettingsFile() + "/missing/meltrix.ini");
    EXPECT_THROW(nowhere.Save(Local("1")), MeltrixError);
}

// The file holds the broker's password: only its owner may read it, whatever the umask, also
// when a file carried over from elsewhere was readable by all.
TEST_F(Settings, TheFileIsOwnerOnlyWhenCreatedAndWhenSavedAgain) {
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    // With the umask at 0, a file created with default modes would be readable by all. Owner-only
    // modes must therefore come from the code itself.
    const mode_t umaskBefore = ::umask(0);
    TSettings().Load();
    ::umask(umaskBefore);
    // ReadUser and WriteUser describe the current user, here the owner, so they are dropped before
    // comparing.
    EXPECT_EQ(QFile::permissions(app_paths::SettingsFile()) & ~(QFile::ReadUser | QFile::WriteUser), ownerOnly);

    // Widening the mode by hand and then saving through setAutoStart checks that any save narrows
    // the file back to owner only.
    QFile::setPermissions(app_paths::SettingsFile(), ownerOnly | QFile::ReadGroup | QFile::ReadOther);
    TSettings().setAutoStart(true);
    EXPECT_EQ(QFile::permissions(app_paths::SettingsFile()) & ~(QFile::ReadUser | QFile::WriteUser), ownerOnly);
}

// A missing key or text that is not a number gives 60 days. Zero is kept and a negative value
// becomes 0.
TEST_F(Settings, LogRetentionIsSixtyDaysUnlessSet) {
    EXPECT_EQ(TSettings().LogRetentionDays(), 60);
    for (const auto& [text, days] :
         {std::pair{"[Logs]\r\nRetentionDays=7\r\n", 7}, std::pair{"[Logs]\r\nRetentionDays=0\r\n", 0},
          std::pair{"[Logs]\r\nRetentionDays=many\r\n", 60}, std::pair{"[Logs]\r\nRetentionDays=-3\r\n", 0}}) {
        write(text);
        EXPECT_EQ(TSettings().LogRetentionDays(), days) << text;
    }
}

// ReserveMB counts only under [Resumo]. The same key under [Logs] leaves the default of 8.
TEST_F(Settings, SummaryReserveIsEightMebibytesUnlessSet) {
    EXPECT_EQ(TSettings().SummaryReserveMB(), 8);
    for (const auto& [text, mebibytes] :
         {std::pair{"[Resumo]\r\nReserveMB=64\r\n", 64}, std::pair{"[Resumo]\r\nReserveMB=0\r\n", 0},
          std::pair{"[Resumo]\r\nReserveMB=lots\r\n", 8}, std::pair{"[Resumo]\r\nReserveMB=-1\r\n", 0},
          std::pair{"[Logs]\r\nReserveMB=1\r\n", 8}}) {
        write(text);
        EXPECT_EQ(TSettings().SummaryReserveMB(), mebibytes) << text;
    }
}

// Port 0 is kept as written. A port above 65535, or one that is not a number, falls back to 9464.
// A blank Address falls back to loopback.
TEST_F(Settings, MetricsListenOnLoopbackPort9464UnlessSet) {
    struct Case {
        const char* text;
        int port;
        QString address;
    };
    const Case cases[] = {
        {"", 9464, "127.0.0.1"},
        {"[Metrics]\r\nPort=0\r\n", 0, "127.0.0.1"},  // off
        {"[Metrics]\r\nPort=9100\r\nAddress=0.0.0.0\r\n", 9100, "0.0.0.0"},
        {"[Metrics]\r\nPort=70000\r\nAddress= \r\n", 9464, "127.0.0.1"},
        {"[Metrics]\r\nPort=many\r\n", 9464, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        write(c.text);
        const TMetricsSettings metrics = TSettings().Metrics();
        EXPECT_EQ(metrics.Port, c.port) << c.text;
        EXPECT_EQ(metrics.Address, c.address) << c.text;
    }
}
