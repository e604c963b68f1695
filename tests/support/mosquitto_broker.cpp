/*
 * Runs a mosquitto broker for tests, listening on a loopback port with its configuration, log,
 * passwords and certificates in a temporary folder. The first start makes the password file and
 * TLS certificates when the options ask for them. It then writes the configuration, launches the
 * broker and probes the port until it accepts connections, trying a fresh port when one fails. The
 * chosen port is kept, so a later start after stop or kill comes back on the same address.
 * setPaused freezes and resumes the process, and connectionSettings gives a client what it needs
 * to connect.
 */
#include "support/mosquitto_broker.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 10'000;
constexpr int kStopTimeoutMs = 5'000;
constexpr int kPortAttempts = 5;
constexpr int kProbeTimeoutMs = 50;

const QString kBrokerProgram = QStringLiteral("/usr/sbin/mosquitto");
const QString kPasswordProgram = QStringLiteral("/usr/bin/mosquitto_passwd");
const QString kOpenSslProgram = QStringLiteral("/usr/bin/openssl");

// True only when the tool ends within 10 s, by itself and with code 0.
bool runTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    return tool.waitForFinished(kStartTimeoutMs) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Listening on port 0 makes the system pick a free port. The probe server closes when it goes out
// of scope, which frees the port for the broker. Returns 0 when no port could be had.
quint16 findFreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// Started as root, mosquitto would switch to its own user and could no longer read the
// temporary folder; naming the current user keeps it as it is.
QString currentUserName() {
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

}  // namespace

MosquittoBroker::MosquittoBroker(Options options) : FOptions(std::move(options)) {}

MosquittoBroker::~MosquittoBroker() { kill(); }

// Unlike stop, sends no SIGTERM first. Clearing the process lets start run again on the same port.
void MosquittoBroker::kill() {
    if (!FProcess) return;
    FProcess->kill();
    FProcess->waitForFinished(kStopTimeoutMs);
    FProcess.reset();
}

// A process that has ended has no id (0), and signalling 0 would stop the tests themselves.
void MosquittoBroker::setPaused(bool paused) {
    // SIGSTOP freezes the broker without ending it, and SIGCONT lets it go on.
    if (!FProcess || FProcess->state() != QProcess::Running) return;
    ::kill(static_cast<pid_t>(FProcess->processId()), paused ? SIGSTOP : SIGCONT);
}

bool MosquittoBroker::start() {
    // An existing process means start already succeeded.
    if (FProcess) return true;
    if (!FFolder.isValid()) return false;
    // A zero port means no start has succeeded yet, so the password file and certificates are made
    // only once and reused on restarts.
    if (FPort == 0 && !FOptions.user.isEmpty() && !writePasswordFile()) return false;
    if (FPort == 0 && FOptions.tls && !writeCertificates()) return false;
    // A restart keeps the known port so that clients reconnect to the same address. It does not
    // retry on another one.
    if (FPort != 0) return startOnPort(FPort);
    // Another process may take the probed port before the broker binds it: try a few.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        const quint16 port = findFreeLoopbackPort();
        if (port != 0 && startOnPort(port)) {
            FPort = port;
            return true;
        }
    }
    return false;
}

bool MosquittoBroker::startOnPort(quint16 port) {
    if (!writeConfiguration(port)) return false;
    FProcess = std::make_unique<QProcess>();
    FProcess->setProcessChannelMode(QProcess::MergedChannels);
    // The broker logs to its own file instead, as the configuration asks.
    FProcess->setStandardOutputFile(QProcess::nullDevice());
    FProcess->start(kBrokerProgram, {QStringLiteral("-c"), FFolder.filePath(QStringLiteral("mosquitto.conf"))});
    if (FProcess->waitForStarted(kStartTimeoutMs) && waitUntilAccepting(port)) return true;
    // Clears the process on failure, so start can try the next port.
    stop();
    return false;
}

bool MosquittoBroker::writeConfiguration(quint16 port) {
    QFile file(FFolder.filePath(QStringLiteral("mosquitto.conf")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // Listens on loopback only.
    QString text = QStringLiteral("listener %1 127.0.0.1\n").arg(port);
    // Nothing is saved to disk, so a restarted broker begins without stored sessions or retained
    // messages.
    text += QStringLiteral("persistence false\n");
    text += QStringLiteral("log_dest file %1\n").arg(FFolder.filePath(QStringLiteral("mosquitto.log")));
    text += QStringLiteral("user %1\n").arg(currentUserName());
    // Logs every type of message, packets included, which log() then shows.
    if (FOptions.logPackets) text += QStringLiteral("log_type all\n");
    if (FOptions.tls) {
        text += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                    .arg(caCertificateFile(), serverCertificateFile(), serverKeyFile());
    }
    // Anonymous clients are let in only when no user is set.
    if (FOptions.user.isEmpty()) {
        text += QStringLiteral("allow_anonymous true\n");
    } else {
        text += QStringLiteral("allow_anonymous false\n");
        text += QStringLiteral("password_file %1\n").arg(FFolder.filePath(QStringLiteral("passwords")));
    }
    return file.write(text.toUtf8()) > 0;
}

bool MosquittoBroker::writePasswordFile() {
    // -b takes the password from the command line, and -c creates the file anew.
    return runTool(kPasswordProgram, {QStringLiteral("-b"), QStringLiteral("-c"),
                                      FFolder.filePath(QStringLiteral("passwords")), FOptions.user, FOptions.password});
}

bool MosquittoBroker::writeCertificates() {
    const auto path = [this](const char* name) { return FFolder.filePath(QString::fromLatin1(name)); };
    // An EC P-256 key, with -nodes leaving it unencrypted so the broker can read it without a
    // passphrase.
    const QStringList newKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile extensions(path("server.ext"));
    // The subject alternative name carries tlsName, and clients check the host name against it.
    if (!extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=DNS:" + FOptions.tlsName.toUtf8() + "\n") <= 0)
        return false;
    extensions.close();
    // Three openssl steps: a self-signed CA valid for two days, then a server key with a signing
    // request for tlsName, then that request signed by the CA with the name extension. && stops at
    // the first step that fails.
    return runTool(kOpenSslProgram, QStringList{"req", "-x509"} + newKey +
                                        QStringList{"-keyout", path("ca.key"), "-out", caCertificateFile(), "-days",
                                                    "2", "-subj", "/CN=Meltrix test CA"}) &&
           runTool(kOpenSslProgram, QStringList{"req"} + newKey +
                                        QStringList{"-keyout", serverKeyFile(), "-out", path("server.csr"), "-subj",
                                                    "/CN=" + FOptions.tlsName}) &&
           runTool(kOpenSslProgram,
                   {"x509", "-req", "-in", path("server.csr"), "-CA", caCertificateFile(), "-CAkey", path("ca.key"),
                    "-CAcreateserial", "-out", serverCertificateFile(), "-days", "2", "-extfile", path("server.ext")});
}

// Each round tries to connect for 50 ms, then waits 50 ms for the process to end. An ended process
// means the port could not be bound. The whole wait lasts at most 10 s.
bool MosquittoBroker::waitUntilAccepting(quint16 port) {
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(kProbeTimeoutMs)) return true;
        if (FProcess->waitForFinished(kProbeTimeoutMs)) return false;  // could not bind the port
    }
    return false;
}

void MosquittoBroker::stop() {
    if (!FProcess) return;
    FProcess->terminate();
    // SIGTERM first, then a kill if the broker has not ended within 5 s.
    if (!FProcess->waitForFinished(kStopTimeoutMs)) {
        FProcess->kill();
        FProcess->waitForFinished(kStopTimeoutMs);
    }
    FProcess.reset();
}

TMqttConnectionSettings MosquittoBroker::connectionSettings() const {
    TMqttConnectionSettings settings;
    // Under TLS the host is "localhost" rather than an address.
    settings.host = FOptions.tls ? QStringLiteral("localhost") : host();
    // Still 0 until a start has succeeded.
    settings.port = FPort;
    settings.user = FOptions.user;
    settings.password = FOptions.password;
    settings.useTls = FOptions.tls;
    return settings;
}

QString MosquittoBroker::caCertificateFile() const { return FFolder.filePath(QStringLiteral("ca.pem")); }

QString MosquittoBroker::serverCertificateFile() const { return FFolder.filePath(QStringLiteral("server.pem")); }

QString MosquittoBroker::serverKeyFile() const { return FFolder.filePath(QStringLiteral("server.key")); }

QString MosquittoBroker::log() const {
    QFile file(FFolder.filePath(QStringLiteral("mosquitto.log")));
    // Empty when the broker has not written its log yet.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
