/*
 * Maps the installation settings between the settings file and the screen and runtime structures,
 * reading and writing each key through TIniFile so that every call sees the file as it is on disk.
 * Load reads the MQTT section into a TServerConfig and passes it to Save, which writes it back and
 * decides which broker keys exist. Broker, Metrics and the log and summary getters only read,
 * falling back to built-in defaults. AutoStart lives in the same section, but Save never touches
 * it.
 */
#include "settings/settings.h"

#include "settings/brand.h"
#include "util/app_paths.h"
#include "util/hex_ids.h"
#include "util/tcp_port.h"
#include "util/text.h"

namespace {

const QString Section = QStringLiteral("MQTT");
const QString KeyPadrao = QStringLiteral("Padrao");
const QString KeyHost = QStringLiteral("Host");
const QString KeyUser = QStringLiteral("User");
const QString KeyPassword = QStringLiteral("Password");
const QString KeyPort = QStringLiteral("Port");
const QString KeyUseSsl = QStringLiteral("UseSsl");
const QString KeyAutoStart = QStringLiteral("AutoStart");
const QString KeyDescription = QStringLiteral("Description");

const QString LogsSection = QStringLiteral("Logs");
const QString KeyRetentionDays = QStringLiteral("RetentionDays");

const QString ResumoSection = QStringLiteral("Resumo");
const QString KeyReserveMB = QStringLiteral("ReserveMB");

constexpr int DefaultPort = 1883;
constexpr int DefaultRetentionDays = 60;
constexpr int DefaultReserveMB = 8;

const QString MetricsSection = QStringLiteral("Metrics");
const QString KeyMetricsPort = QStringLiteral("Port");
const QString KeyMetricsAddress = QStringLiteral("Address");

constexpr int PortWhenUntyped = 8883;

int TypedPort(const QString& typed) {
    bool isNumber = false;
    const int port = text::Trim(typed).toInt(&isNumber, 10);
    // Example: " 1884 " stores 1884, while "" or "abc" stores 8883; any decimal number is stored
    // without a range check.
    return isNumber ? port : PortWhenUntyped;
}

}  // namespace

TSettings::TDescriptionFault TSettings::CheckDescription(const QString& description) {
    if (description.isEmpty()) return TDescriptionFault::Empty;
    // "+" and "#" are MQTT wildcards and NUL is not allowed in a topic, so each would break the
    // topics built from the description.
    if (description.contains(u'+') || description.contains(u'#') || description.contains(QChar(0)))
        return TDescriptionFault::NotATopicLevel;
    return TDescriptionFault::None;
}

TSettings::TSettings() : TSettings(app_paths::SettingsFile()) {}

TSettings::TSettings(QString fileName) : FIniFile(std::move(fileName)) {}

TServerConfig TSettings::Load() {
    TServerConfig screen;
    screen.Host = FIniFile.ReadString(Section, KeyHost, QString());
    screen.User = FIniFile.ReadString(Section, KeyUser, QString());
    screen.Password = FIniFile.ReadString(Section, KeyPassword, QString());
    // The port goes through an integer, so a stored value that is not a number shows as 1883.
    screen.Port = QString::number(FIniFile.ReadInteger(Section, KeyPort, DefaultPort));
    screen.UseSsl = FIniFile.ReadBool(Section, KeyUseSsl, false);
    screen.Padrao = FIniFile.ReadBool(Section, KeyPadrao, true);
    screen.Description = FIniFile.ReadString(Section, KeyDescription, QString());
    // A present but empty Description reads as empty too, so it also gets a fresh identifier,
    // which Save then stores.
    if (screen.Description.isEmpty()) screen.Description = hex_ids::NewGuid();
    return Save(screen);
}

TServerConfig TSettings::Save(const TServerConfig& screen) {
    // The description first: a value the file cannot hold is refused before anything changed.
    FIniFile.WriteString(Section, KeyDescription, screen.Description);
    FIniFile.WriteBool(Section, KeyPadrao, screen.Padrao);
    if (screen.Padrao) {
        // Cloud mode deletes the broker keys, so the next Broker() call falls back to the brand's
        // values.
        for (const QString& key : {KeyHost, KeyUser, KeyPassword, KeyPort, KeyUseSsl}) FIniFile.DeleteKey(Section, key);
        TServerConfig shown;
        shown.Padrao = true;
        shown.Description = screen.Description;
        // Only Padrao and Description carry over; host, user, password and port come back empty
        // and UseSsl false.
        return shown;
    }
    FIniFile.WriteString(Section, KeyHost, screen.Host);
    FIniFile.WriteString(Section, KeyUser, screen.User);
    FIniFile.WriteString(Section, KeyPassword, screen.Password);
    FIniFile.WriteInteger(Section, KeyPort, TypedPort(screen.Port));
    FIniFile.WriteBool(Section, KeyUseSsl, screen.UseSsl);
    return screen;
}

TBrokerSettings TSettings::Broker() const {
    const brand::TBrokerDefaults defaults = brand::BrokerDefaults();
    TBrokerSettings broker;
    // A key present with an empty value reads as empty, not as the brand default.
    broker.Host = FIniFile.ReadString(Section, KeyHost, defaults.Host);
    broker.User = FIniFile.ReadString(Section, KeyUser, defaults.User);
    broker.Password = FIniFile.ReadString(Section, KeyPassword, defaults.Password);
    broker.Port = FIniFile.ReadInteger(Section, KeyPort, DefaultPort);
    broker.UseSsl = FIniFile.ReadBool(Section, KeyUseSsl, false);
    return broker;
}

bool TSettings::AutoStart() const { return FIniFile.ReadBool(Section, KeyAutoStart, false); }

void TSettings::setAutoStart(bool autoStart) { FIniFile.WriteBool(Section, KeyAutoStart, autoStart); }

QString TSettings::Description() const { return FIniFile.ReadString(Section, KeyDescription, QString()); }

int TSettings::LogRetentionDays() const {
    // Negative values are clamped to 0, so "-5" keeps every file.
    return qMax(0, FIniFile.ReadInteger(LogsSection, KeyRetentionDays, DefaultRetentionDays));
}

int TSettings::SummaryReserveMB() const {
    return qMax(0, FIniFile.ReadInteger(ResumoSection, KeyReserveMB, DefaultReserveMB));
}

TMetricsSettings TSettings::Metrics() const {
    const TMetricsSettings defaults;
    TMetricsSettings metrics;
    const int port = FIniFile.ReadInteger(MetricsSection, KeyMetricsPort, defaults.Port);
    // 0 passes untouched to turn the endpoint off; any other value the port check refuses reverts
    // to 9464.
    metrics.Port = port == 0 || tcp_port::IsUsable(port) ? port : defaults.Port;
    metrics.Address = FIniFile.ReadString(MetricsSection, KeyMetricsAddress, defaults.Address).trimmed();
    // An address that is blank or only whitespace also falls back to loopback.
    if (metrics.Address.isEmpty()) metrics.Address = defaults.Address;
    return metrics;
}
