#include "messaging/mqtt_client.h"

#include "messaging/closing_mqtt_links.h"
#include "util/boundary.h"
#include "util/text.h"

#include <QMetaObject>
#include <QThread>
#include <QUuid>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

// The client's calls and events. The transport (the socket's notifiers, every write, the
// client's own publications) is in mqtt_client_transport.cpp; the connection attempts (host
// lookup, TLS, retries) are in mqtt_client_connection.cpp.

namespace {

// How often the keep-alive is checked (libmosquitto pings when a keep-alive is due).
constexpr std::chrono::seconds kKeepAliveCheck{1};
// How long a clean disconnect may take to write DISCONNECT before the link is dropped.
constexpr int kDisconnectGraceMs = 2000;

constexpr int kPortableClientIdLength = 23;
constexpr int kMinimumIdDigits = 8;

const QString EventOrigin = QStringLiteral("[TMqttClient] Event handler failed:");

void ensureLibraryInitialised() {
    static const int initialised = mosquitto_lib_init();
    Q_UNUSED(initialised);
}

QString makeClientId(const QString& prefix) {
    const QString digits = QUuid::createUuid().toString(QUuid::Id128);
    const int digitCount = std::max(kMinimumIdDigits, kPortableClientIdLength - static_cast<int>(prefix.size()));
    return prefix + digits.left(digitCount);
}

// The UTF-8 of a payload in a buffer the thread keeps: a publication costs no allocation.
const std::string& PayloadUtf8(QStringView head, QStringView body) {
    thread_local std::string utf8;
    utf8.clear();
    text::AppendUtf8(head, utf8);
    text::AppendUtf8(body, utf8);
    return utf8;
}

// A topic's UTF-8, and whether libmosquitto would publish on it (checked as it checks).
struct TTopicUtf8 {
    std::string utf8;
    bool publishable = false;
};

// Kept for the thread's next publication, which mostly goes to the same topic: comparing the
// texts costs less than converting and checking one.
const TTopicUtf8& TopicUtf8(const QString& topic) {
    thread_local QString last;
    thread_local TTopicUtf8 cached;
    if (topic != last || cached.utf8.empty()) {
        last = topic;
        cached.utf8.clear();
        text::AppendUtf8(topic, cached.utf8);
        cached.publishable =
            !cached.utf8.empty() &&
            mosquitto_validate_utf8(cached.utf8.c_str(), static_cast<int>(cached.utf8.size())) == MOSQ_ERR_SUCCESS &&
            mosquitto_pub_topic_check(cached.utf8.c_str()) == MOSQ_ERR_SUCCESS;
    }
    return cached;
}

}  // namespace

QString TMqttClient::libraryText(int rc) { return QString::fromUtf8(mosquitto_strerror(rc)); }

TMqttConnectionSettings ConnectionSettingsOf(const TBrokerSettings& broker) {
    TMqttConnectionSettings settings;
    settings.host = broker.Host;
    settings.port = static_cast<quint16>(broker.Port);
    settings.user = broker.User;
    settings.password = broker.Password;
    settings.useTls = broker.UseSsl;
    return settings;
}

TMqttClient::TMqttClient(QObject* parent) : QObject(parent) {
    ensureLibraryInitialised();
    // Keep-alive checks of many clients fall due together, one wake-up for all.
    FKeepAlive.setTimerType(Qt::VeryCoarseTimer);
    FKeepAlive.setInterval(kKeepAliveCheck);
    connect(&FKeepAlive, &QTimer::timeout, this, guarded([this] { keepAlive(); }));
    FRetry.setSingleShot(true);
    connect(&FRetry, &QTimer::timeout, this, guarded([this] { attempt(); }));
}

TMqttClient::~TMqttClient() { Disconnect(); }

void TMqttClient::Connect(const TMqttConnectionSettings& settings) {
    Q_ASSERT(QThread::currentThread() == thread());  // publications on it rely on that
    Disconnect();
    FSettings = settings;
    FClientId = makeClientId(settings.clientIdPrefix);
    {
        std::unique_lock lock(FLinkGuard);
        FMosq = mosquitto_new(FClientId.toUtf8().constData(), true, this);
    }
    if (!FMosq) {
        queueError(QStringLiteral("MQTT client could not be created: ") + libraryText(MOSQ_ERR_NOMEM));
        return;
    }
    if (!configureLink(settings)) {
        destroyLink();
        return;
    }
    FStopRequested = false;
    attempt();
}

void TMqttClient::Disconnect() {
    RequestDisconnect();
    if (outputPending()) handOverLink();
    unwatchSocket();
    markTransportDown();
    destroyLink();
}

// DISCONNECT goes out also while the broker has not answered CONNECT yet: else the broker
// could accept the connection, see it vanish and publish the last will.
// The grace time starts with the first request, so clients asked to end side by side share it.
void TMqttClient::RequestDisconnect() {
    if (!FStopRequested) FDisconnectGrace.setRemainingTime(kDisconnectGraceMs);
    FStopRequested = true;
    FRetry.stop();
    FKeepAlive.stop();
    if (!FMosq || FSocket < 0) return;
    errno = 0;
    const int rc = mosquitto_disconnect(FMosq);
    if (rc == MOSQ_ERR_SUCCESS)
        writeQueued();
    else
        afterLibraryCall(rc == MOSQ_ERR_NO_CONN ? MOSQ_ERR_SUCCESS : rc, errno);
}

// What the socket did not take at once (a full socket buffer, or a connection still being made)
// is written by TClosingMqttLinks within the grace time, so that Disconnect returns at once and
// a Connect may follow. Nothing of that connection reaches this client any more.
void TMqttClient::handOverLink() {
    mosquitto* link = nullptr;
    {
        std::unique_lock lock(FLinkGuard);
        link = std::exchange(FMosq, nullptr);
    }
    mosquitto_connect_callback_set(link, nullptr);
    mosquitto_disconnect_callback_set(link, nullptr);
    mosquitto_message_callback_set(link, nullptr);
    mosquitto_user_data_set(link, nullptr);
    TDirectPublications unsent = std::exchange(FDirect, TDirectPublications());
    // The notifiers let go of the socket before the new owner watches it.
    unwatchSocket();
    TClosingMqttLinks::Adopt(link, std::move(unsent), FDisconnectGrace);
}

void TMqttClient::destroyLink() {
    Q_ASSERT(QThread::currentThread() == thread());  // publications on it rely on that
    std::unique_lock lock(FLinkGuard);
    if (FMosq) mosquitto_destroy(FMosq);
    FMosq = nullptr;
}

bool TMqttClient::Publish(const QString& topic, const QString& payload, TmqttQoS qos, bool retain) {
    return Publish(topic, QStringView(), payload, qos, retain);
}

bool TMqttClient::Publish(const QString& topic, QStringView payloadHead, QStringView payloadBody, TmqttQoS qos,
                          bool retain) {
    // Only the main thread makes and destroys the library object: the guard keeps it alive for
    // the other threads while they hand a publication over.
    const bool onOwnThread = QThread::currentThread() == thread();
    std::shared_lock lock(FLinkGuard, std::defer_lock);
    if (!onOwnThread) lock.lock();
    if (!FMosq || !FConnected) return false;
    const TTopicUtf8& topicUtf8 = TopicUtf8(topic);
    const std::string& payloadUtf8 = PayloadUtf8(payloadHead, payloadBody);
    if (onOwnThread && canPublishDirectly(qos, topicUtf8.publishable, payloadUtf8.size(), topicUtf8.utf8.size())) {
        FDirect.append(topicUtf8.utf8, payloadUtf8, retain);
        ++FPublicationsOnOwnThread;
        if (FHeldBatches == 0) writeQueued();
        return true;
    }
    const int rc = mosquitto_publish(FMosq, nullptr, topicUtf8.utf8.c_str(), static_cast<int>(payloadUtf8.size()),
                                     payloadUtf8.data(), static_cast<int>(qos), retain);
    if (rc == MOSQ_ERR_SUCCESS) {
        // A held batch is written when it is released.
        if (!onOwnThread) {
            FPublicationsElsewhere.fetch_add(1, std::memory_order_relaxed);
            requestWriteInterest();
        } else {
            ++FPublicationsOnOwnThread;
            if (FHeldBatches == 0) writeQueued();
        }
        return true;
    }
    if (rc != MOSQ_ERR_NO_CONN) queueError(QStringLiteral("Publish on \"%1\" failed: %2").arg(topic, libraryText(rc)));
    return false;
}

bool TMqttClient::Subscribe(const QString& topicFilter, TmqttQoS qos) {
    if (!FMosq || !FConnected) return false;
    const int rc = mosquitto_subscribe(FMosq, nullptr, topicFilter.toUtf8().constData(), static_cast<int>(qos));
    if (rc == MOSQ_ERR_SUCCESS) writeQueued();
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
        queueError(QStringLiteral("Subscribe to \"%1\" failed: %2").arg(topicFilter, libraryText(rc)));
    return rc == MOSQ_ERR_SUCCESS;
}

bool TMqttClient::Unsubscribe(const QString& topicFilter) {
    if (!FMosq || !FConnected) return false;
    const int rc = mosquitto_unsubscribe(FMosq, nullptr, topicFilter.toUtf8().constData());
    if (rc == MOSQ_ERR_SUCCESS) writeQueued();
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
        queueError(QStringLiteral("Unsubscribe from \"%1\" failed: %2").arg(topicFilter, libraryText(rc)));
    return rc == MOSQ_ERR_SUCCESS;
}

void TMqttClient::markTransportDown() {
    if (FConnected.exchange(false)) queueEvent(&TMqttClient::disconnected);
}

// The callbacks run inside the main thread's calls into libmosquitto.
void TMqttClient::onConnectCallback(mosquitto*, void* self, int reasonCode) {
    auto* client = static_cast<TMqttClient*>(self);
    if (reasonCode != 0) {
        client->FRefusal = QString::fromUtf8(mosquitto_connack_string(reasonCode));
        return;
    }
    client->FAttemptConnected = true;
    client->FConnected = true;
    client->queueEvent(&TMqttClient::connected);
}

void TMqttClient::onDisconnectCallback(mosquitto*, void* self, int) {
    static_cast<TMqttClient*>(self)->markTransportDown();
}

void TMqttClient::onMessageCallback(mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<TMqttClient*>(self)->queueMessage(
        QString::fromUtf8(message->topic),
        QString::fromUtf8(static_cast<const char*>(message->payload), message->payloadlen));
}

// Queued calls carry this object as their context: Qt drops those still pending when it
// is destroyed, so none of them runs on a freed client. Receivers guard their own work; the
// boundary here only keeps a receiver that forgot from ending the process.
void TMqttClient::queueEvent(void (TMqttClient::*signal)()) {
    QMetaObject::invokeMethod(
        this, [this, signal] { boundary::AtBoundary(EventOrigin, {}, [&] { emit(this->*signal)(); }); },
        Qt::QueuedConnection);
}

void TMqttClient::queueMessage(QString topic, QString payload) {
    QMetaObject::invokeMethod(
        this,
        [this, topic = std::move(topic), payload = std::move(payload)] {
            boundary::AtBoundary(EventOrigin, {}, [&] { emit messageReceived(topic, payload); });
        },
        Qt::QueuedConnection);
}

void TMqttClient::queueError(QString text) {
    QMetaObject::invokeMethod(
        this, [this, text = std::move(text)] { boundary::AtBoundary(EventOrigin, {}, [&] { emit error(text); }); },
        Qt::QueuedConnection);
}
