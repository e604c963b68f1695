#include "messaging/mqtt_client.h"

#include "messaging/broker_tls.h"
#include "util/timing.h"

#include <QHostAddress>
#include <QHostInfo>

#include <mosquitto.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

// The client's connection attempts: the link's settings (TLS among them), the broker's
// address looked up off the event loop, the failures and the retries.

namespace {

constexpr int kProtocolVersion = MQTT_PROTOCOL_V311;

// Our own TLS context (broker_tls), so that libmosquitto connects to the address we looked up
// while the certificate is checked against the broker's name. libmosquitto keeps a reference
// of its own; with its defaults off it adds neither its CA settings nor its own verification
// (which would check the address).
int enableTls(mosquitto* mosq, const QString& host, QString& failure) {
    const broker_tls::Context context = broker_tls::NewContext(host, failure);
    if (!context) return MOSQ_ERR_TLS;
    const int rc = mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (rc != MOSQ_ERR_SUCCESS) return rc;
    return mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, context.get());
}

// An IPv4 address when the name has one: a broker on a factory network nearly always listens
// there, while a name such as "localhost" may list IPv6 first.
QHostAddress PreferredAddress(const QList<QHostAddress>& addresses) {
    const auto v4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& address) {
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    });
    return v4 != addresses.end() ? *v4 : addresses.constFirst();
}

}  // namespace

bool TMqttClient::configureLink(const TMqttConnectionSettings& settings) {
    // Publications are only queued, whatever thread makes them: the socket (and a TLS
    // session) is written by the main thread alone, which also reads and closes it.
    const bool threaded = mosquitto_threaded_set(FMosq, true) == MOSQ_ERR_SUCCESS;
    mosquitto_connect_callback_set(FMosq, &TMqttClient::onConnectCallback);
    mosquitto_disconnect_callback_set(FMosq, &TMqttClient::onDisconnectCallback);
    mosquitto_message_callback_set(FMosq, &TMqttClient::onMessageCallback);

    int major = 0;
    int minor = 0;
    int revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    FDirectWriting = DirectWritingAllowed(major, minor, threaded, kProtocolVersion, settings.useTls);

    int rc = mosquitto_int_option(FMosq, MOSQ_OPT_PROTOCOL_VERSION, kProtocolVersion);
    if (rc == MOSQ_ERR_SUCCESS && !settings.user.isEmpty()) {
        rc = mosquitto_username_pw_set(FMosq, settings.user.toUtf8().constData(),
                                       settings.password.toUtf8().constData());
    }
    if (rc == MOSQ_ERR_SUCCESS && settings.hasWill) {
        const QByteArray payload = settings.willPayload.toUtf8();
        rc = mosquitto_will_set(FMosq, settings.willTopic.toUtf8().constData(), static_cast<int>(payload.size()),
                                payload.constData(), 0, settings.willRetain);
    }
    QString tlsFailure;
    if (rc == MOSQ_ERR_SUCCESS && settings.useTls) rc = enableTls(FMosq, settings.host, tlsFailure);
    if (rc != MOSQ_ERR_SUCCESS)
        queueError(QStringLiteral("MQTT settings rejected: ") + (tlsFailure.isEmpty() ? libraryText(rc) : tlsFailure));
    return rc == MOSQ_ERR_SUCCESS;
}

// libmosquitto looks a broker's name up itself, blocking: on the main thread that would hold
// every agent for as long as the resolver takes (seconds when it is unreachable), at every
// attempt of every agent. Qt's resolver looks it up off the main thread, once for the many
// agents of one broker, and keeps the answer a minute. Over TLS too: the certificate is checked
// against the name and the name is sent by our own TLS context (broker_tls), whatever address
// libmosquitto is given.
void TMqttClient::attempt() {
    if (!FMosq || FStopRequested) return;
    queueEvent(&TMqttClient::connecting);
    FAttemptConnected = false;
    FRefusal.clear();
    FAttemptFailure.clear();
    if (!QHostAddress(FSettings.host).isNull()) {
        connectTo(FSettings.host);
        return;
    }
    const quint64 attemptId = ++FAttemptId;
    QHostInfo::lookupHost(FSettings.host, this, guarded([this, attemptId](const QHostInfo& found) {
                              if (attemptId != FAttemptId || !FMosq || FStopRequested) return;
                              if (found.error() != QHostInfo::NoError || found.addresses().isEmpty()) {
                                  FAttemptFailure = found.errorString();
                                  attemptFailed(MOSQ_ERR_EAI, 0);
                                  return;
                              }
                              connectTo(PreferredAddress(found.addresses()).toString());
                          }));
}

void TMqttClient::connectTo(const QString& host) {
    errno = 0;
    const int rc = mosquitto_connect_async(FMosq, host.toUtf8().constData(), FSettings.port,
                                           static_cast<int>(FSettings.keepAlive.count()));
    const int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(FMosq) < 0) {
        attemptFailed(rc, savedErrno);
        return;
    }
    if (FSettings.useTls &&
        !broker_tls::SessionChecksAndNames(static_cast<const ssl_st*>(mosquitto_ssl_get(FMosq)), FSettings.host)) {
        FAttemptFailure = QStringLiteral("the TLS session would not check or send the broker's name");
        attemptFailed(MOSQ_ERR_TLS, 0);
        return;
    }
    watchSocket();
    FKeepAlive.start();
    updateWriteInterest();
}

// The link is gone (or never came up): reported, and tried again unless a stop was asked.
void TMqttClient::attemptFailed(int rc, int savedErrno) {
    unwatchSocket();
    FKeepAlive.stop();
    markTransportDown();
    if (FStopRequested) return;
    queueError(describeFailure(rc, savedErrno));
    FRetry.start(Timing::get().mqttReconnect);
}

QString TMqttClient::describeFailure(int rc, int savedErrno) const {
    QString reason;
    if (!FRefusal.isEmpty())
        reason = FRefusal;
    else if (!FAttemptFailure.isEmpty())
        reason = FAttemptFailure;
    else if (rc == MOSQ_ERR_ERRNO)
        reason = QString::fromStdString(std::generic_category().message(savedErrno));
    else if (rc == MOSQ_ERR_EAI)
        reason = QString::fromUtf8(gai_strerror(savedErrno));
    else
        reason = libraryText(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc);
    const QString what = FAttemptConnected ? QStringLiteral("lost") : QStringLiteral("failed");
    return QStringLiteral("Connection to %1:%2 %3: %4").arg(FSettings.host).arg(FSettings.port).arg(what, reason);
}
