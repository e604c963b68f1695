#include "messaging/mqtt_client.h"

#include "messaging/broker_tls.h"
#include "messaging/closing_mqtt_links.h"
#include "util/boundary.h"
#include "util/text.h"
#include "util/timing.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QMetaObject>
#include <QThread>
#include <QUuid>

#include <mosquitto.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace {

// How often the keep-alive is checked (libmosquitto pings when a keep-alive is due).
constexpr std::chrono::seconds kKeepAliveCheck{1};
// Packets read per wake-up before the other sockets get their turn.
constexpr int kPacketsPerWake = 64;
// How long a clean disconnect may take to write DISCONNECT before the link is dropped.
constexpr int kDisconnectGraceMs = 2000;
// QoS 0 has no message id on the wire; callers only tell a sent publication from one that was not.
constexpr quint16 kDirectPublicationId = 1;
constexpr int kProtocolVersion = MQTT_PROTOCOL_V311;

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

QString libraryText(int rc) { return QString::fromUtf8(mosquitto_strerror(rc)); }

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

// An IPv4 address when the name has one: a broker on a factory network nearly always listens
// there, while a name such as "localhost" may list IPv6 first.
QHostAddress PreferredAddress(const QList<QHostAddress>& addresses) {
    const auto v4 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& address) {
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    });
    return v4 != addresses.end() ? *v4 : addresses.constFirst();
}

}  // namespace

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
    connect(&FKeepAlive, &QTimer::timeout, this, networkStep([this] { keepAlive(); }));
    FRetry.setSingleShot(true);
    connect(&FRetry, &QTimer::timeout, this, networkStep([this] { attempt(); }));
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
    QHostInfo::lookupHost(FSettings.host, this, networkStep([this, attemptId](const QHostInfo& found) {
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

void TMqttClient::readSocket() {
    if (!FMosq || FSocket < 0) return;
    // One call reads one packet; a TLS record may hold several that the socket no longer
    // announces, so read until the socket has nothing more.
    for (int packet = 0; packet < kPacketsPerWake; ++packet) {
        errno = 0;
        const int rc = mosquitto_loop_read(FMosq, 1);
        const int savedErrno = errno;
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(FMosq) < 0) {
            afterLibraryCall(rc, savedErrno);
            return;
        }
        if (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK) {
            updateWriteInterest();
            return;
        }
    }
    updateWriteInterest();
    QTimer::singleShot(0, this, networkStep([this] { readSocket(); }));
}

void TMqttClient::writeSocket() {
    if (!FMosq || FSocket < 0) return;
    // While TLS is being negotiated only reading moves the handshake on (writing waits for
    // it); the write interest then rests until the peer has answered.
    const bool negotiating = FSettings.useTls && !FAttemptConnected;
    if (negotiating) {
        errno = 0;
        const int rc = mosquitto_loop_read(FMosq, 1);
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(FMosq) < 0) {
            afterLibraryCall(rc, errno);
            return;
        }
    }
    writeQueued();
    if (negotiating && FWriteNotifier) FWriteNotifier->setEnabled(false);
}

// Main thread: what is queued goes to the socket now, as far as it takes it. The direct
// publications go first: libmosquitto's queue was empty when the first of them was made.
void TMqttClient::writeQueued() {
    if (!FMosq || FSocket < 0) return;
    const TDirectPublications::TWriteResult direct = FDirect.writeTo(FSocket);
    if (direct == TDirectPublications::TWriteResult::Failed) {
        directWriteFailed(errno);
        return;
    }
    if (direct == TDirectPublications::TWriteResult::Pending) {
        updateWriteInterest();
        return;
    }
    errno = 0;
    const int rc = mosquitto_loop_write(FMosq, 1);
    afterLibraryCall(rc, errno);
}

// A broken socket may have taken part of a packet, and libmosquitto, which owns it, would not
// notice before it next writes or reads: the link ends now, as when libmosquitto's own write
// fails, so that nothing more is sent or reported as sent on it. The next attempt (or the
// destruction) closes the descriptor.
void TMqttClient::directWriteFailed(int savedErrno) {
    ::shutdown(FSocket, SHUT_RDWR);
    attemptFailed(MOSQ_ERR_ERRNO, savedErrno);
}

bool TMqttClient::HasPendingOutput() {
    const bool pending = outputPending();
    FDrainAwaited = FDrainAwaited || pending;
    return pending;
}

// Any call that writes may write the last of what was pending (a subscription, a keep-alive,
// another batch), and a lost connection drops it: whoever waits is told either way, not only
// when the socket reports room.
void TMqttClient::settleDrain(bool pending) {
    if (!FDrainAwaited || pending) return;
    FDrainAwaited = false;
    queueEvent(&TMqttClient::drained);
}

void TMqttClient::keepAlive() {
    if (!FMosq || FSocket < 0) return;
    errno = 0;
    const int rc = mosquitto_loop_misc(FMosq);
    afterLibraryCall(rc, errno);
}

// libmosquitto closes the socket inside the call that failed; the notifiers must let go of
// the descriptor before the event loop could see it reused.
void TMqttClient::afterLibraryCall(int rc, int savedErrno) {
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(FMosq) == FSocket) {
        updateWriteInterest();
        return;
    }
    attemptFailed(rc, savedErrno);
}

void TMqttClient::watchSocket() {
    unwatchSocket();
    FSocket = mosquitto_socket(FMosq);
    FReadNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Read);
    connect(FReadNotifier.get(), &QSocketNotifier::activated, this, networkStep([this] { readSocket(); }));
    FWriteNotifier = std::make_unique<QSocketNotifier>(FSocket, QSocketNotifier::Write);
    FWriteNotifier->setEnabled(false);
    connect(FWriteNotifier.get(), &QSocketNotifier::activated, this, networkStep([this] { writeSocket(); }));
}

void TMqttClient::unwatchSocket() {
    FReadNotifier.reset();
    FWriteNotifier.reset();
    FSocket = -1;
    FDirect.clear();
    settleDrain(false);
}

// A line of a machine turns into many small publications: held until the batch ends, they go
// out with one call (the direct ones) and full segments. libmosquitto writes each of its
// packets on its own, so the socket is corked (TCP_CORK) while it writes a batch's.
void TMqttClient::HoldPublications() {
    if (QThread::currentThread() == thread()) ++FHeldBatches;
}

void TMqttClient::ReleasePublications() {
    if (QThread::currentThread() != thread() || FHeldBatches == 0 || --FHeldBatches > 0) return;
    if (!FMosq || FSocket < 0 || !mosquitto_want_write(FMosq)) {
        writeQueued();
        return;
    }
    const int on = 1;
    const bool corked = setsockopt(FSocket, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0;
    const int socket = FSocket;
    writeQueued();
    // A failed write may have closed the socket; the descriptor is not touched after that.
    if (corked && FSocket == socket) {
        const int off = 0;
        setsockopt(FSocket, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    }
}

bool TMqttClient::outputPending() const {
    return FMosq && FSocket >= 0 && (!FDirect.isEmpty() || mosquitto_want_write(FMosq));
}

bool TMqttClient::DirectWritingAllowed(int libraryMajor, int libraryMinor, bool threaded, int protocolVersion,
                                       bool tls) {
    return libraryMajor == 2 && libraryMinor == 0 && threaded && protocolVersion == MQTT_PROTOCOL_V311 && !tls;
}

// A QoS 0 publication of the main thread is encoded here when the link allows it and
// libmosquitto holds nothing of this connection's output (the order of the thread's
// publications holds); a topic libmosquitto refuses goes to it for its error.
bool TMqttClient::canPublishDirectly(TmqttQoS qos, bool topicPublishable, std::size_t payloadBytes,
                                     std::size_t topicBytes) const {
    return qos == TmqttQoS::AtMostOnce && topicPublishable && FDirectWriting && FSocket >= 0 &&
           TDirectPublications::Fits(topicBytes, payloadBytes) && !mosquitto_want_write(FMosq);
}

void TMqttClient::updateWriteInterest() {
    if (!FWriteNotifier || !FMosq) return;
    const bool pending = outputPending();
    FWriteNotifier->setEnabled(pending);
    settleDrain(pending);
}

// A publication made off the main thread is queued; the main thread writes it (and what
// else came meanwhile: one call for many publications).
void TMqttClient::requestWriteInterest() {
    if (FWriteInterestQueued.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FWriteInterestQueued = false;
            writeQueued();
        },
        Qt::QueuedConnection);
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

quint16 TMqttClient::Publish(const QString& topic, const QString& payload, TmqttQoS qos, bool retain) {
    return Publish(topic, QStringView(), payload, qos, retain);
}

quint16 TMqttClient::Publish(const QString& topic, QStringView payloadHead, QStringView payloadBody, TmqttQoS qos,
                             bool retain) {
    // Only the main thread makes and destroys the library object: the guard keeps it alive for
    // the other threads while they hand a publication over.
    const bool onOwnThread = QThread::currentThread() == thread();
    std::shared_lock lock(FLinkGuard, std::defer_lock);
    if (!onOwnThread) lock.lock();
    if (!FMosq || !FConnected) return 0;
    const TTopicUtf8& topicUtf8 = TopicUtf8(topic);
    const std::string& payloadUtf8 = PayloadUtf8(payloadHead, payloadBody);
    if (onOwnThread && canPublishDirectly(qos, topicUtf8.publishable, payloadUtf8.size(), topicUtf8.utf8.size())) {
        FDirect.append(topicUtf8.utf8, payloadUtf8, retain);
        if (FHeldBatches == 0) writeQueued();
        return kDirectPublicationId;
    }
    int messageId = 0;
    const int rc = mosquitto_publish(FMosq, &messageId, topicUtf8.utf8.c_str(), static_cast<int>(payloadUtf8.size()),
                                     payloadUtf8.data(), static_cast<int>(qos), retain);
    if (rc == MOSQ_ERR_SUCCESS) {
        // A held batch is written when it is released.
        if (!onOwnThread)
            requestWriteInterest();
        else if (FHeldBatches == 0)
            writeQueued();
        return static_cast<quint16>(messageId);
    }
    if (rc != MOSQ_ERR_NO_CONN) queueError(QStringLiteral("Publish on \"%1\" failed: %2").arg(topic, libraryText(rc)));
    return 0;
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
