#pragma once

#include "messaging/direct_publications.h"
#include "publishing/agent_publisher.h"
#include "settings/settings.h"
#include "util/boundary.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <shared_mutex>

struct mosquitto;
struct mosquitto_message;

// Everything one broker connection needs; read once by Connect and kept for every
// automatic reconnection until the next Connect.
struct TMqttConnectionSettings {
    QString host;
    quint16 port = 1883;
    QString user;  // empty: no user-name authentication
    QString password;
    bool useTls = false;  // TLS trusting the system's CA certificates, host name verified
    std::chrono::seconds keepAlive{60};
    // The broker tells connections apart by the client identifier: each Connect gets
    // this prefix followed by hexadecimal digits of a fresh GUID (23 characters in all,
    // the longest every 3.1.1 broker must accept).
    QString clientIdPrefix = QStringLiteral("meltrix");
    bool hasWill = false;
    QString willTopic;
    QString willPayload;
    bool willRetain = false;
};

// Host, port, account and TLS of a broker as the settings give it; the rest at its defaults.
TMqttConnectionSettings ConnectionSettingsOf(const TBrokerSettings& broker);

// The system's one MQTT 3.1.1 client. It lives on the main thread and is driven by its event
// loop: socket notifiers read and write, a one-second timer keeps the connection alive, and
// a failed attempt or a lost connection is retried every Timing::mqttReconnect until
// Disconnect. No thread of its own and no select(), so a thousand clients cost a thousand
// sockets and nothing more. Every event is delivered on the main thread, queued in the order
// the network saw them.
//
// Publish and IsConnected may be called from any thread: libmosquitto guards its packet
// queues with its own mutexes, and only the main thread writes the socket (at once for its
// own publications, soon after for the others). The main thread's QoS 0 publications are
// encoded by TDirectPublications and written with one call per batch (where
// DirectWritingAllowed); libmosquitto's own writes wait until those are out, so the thread's
// publications keep their order.
// FLinkGuard keeps the library object alive while another thread hands a publication over;
// the main thread alone makes and destroys it, so its own publications need no guard.
// Everything else belongs to the main thread.
class TMqttClient : public QObject {
    Q_OBJECT

public:
    explicit TMqttClient(QObject* parent = nullptr);
    ~TMqttClient() override;

    // Starts connecting (asynchronously) with the given settings, after dropping any
    // earlier connection.
    void Connect(const TMqttConnectionSettings& settings);
    // Sends DISCONNECT when connected (so the broker discards the last will) and drops the
    // link; returns at once. What the socket has not taken yet is written by TClosingMqttLinks
    // within a grace of a few seconds, and nothing of it reaches this client any more: a
    // Connect may follow at once, and the client may be destroyed. A connected client emits
    // disconnected.
    void Disconnect();
    // The first half of Disconnect: DISCONNECT is handed to the socket and no attempt follows.
    // The grace starts here, so that the clients of one stop share it; Disconnect (or the
    // destructor) then finishes.
    void RequestDisconnect();

    // The transport is up and the broker accepted the connection. Turns false the moment the
    // connection is lost, before disconnected is handled.
    bool IsConnected() const { return FConnected.load(); }
    // Publications handed over so far, from every thread; read on the main thread.
    quint64 publications() const {
        return FPublicationsOnOwnThread + FPublicationsElsewhere.load(std::memory_order_relaxed);
    }

    // Hands the publication to the socket when connected; returns whether it did (false: nothing
    // was sent). Nothing is kept for a later connection.
    bool Publish(const QString& topic, const QString& payload, TmqttQoS qos = TmqttQoS::AtMostOnce,
                 bool retain = false);
    // The same with the payload in two parts, sent joined. Each part is converted on its own:
    // a surrogate pair must not be split between them.
    bool Publish(const QString& topic, QStringView payloadHead, QStringView payloadBody,
                 TmqttQoS qos = TmqttQoS::AtMostOnce, bool retain = false);
    bool Subscribe(const QString& topicFilter, TmqttQoS qos = TmqttQoS::AtMostOnce);
    // Publications between these calls go out together when the outermost batch ends.
    // Main thread only; ignored elsewhere.
    void HoldPublications();
    void ReleasePublications();
    bool Unsubscribe(const QString& topicFilter);

    // Publications the socket has not taken yet: the broker reads slower than they come.
    // A true answer is followed by drained() once nothing is pending any more. Main thread only.
    bool HasPendingOutput();

    // The identifier of the current (or last) Connect.
    QString ClientId() const { return FClientId; }

    // Whether the main thread's QoS 0 publications may bypass libmosquitto (TDirectPublications),
    // writing to the socket it owns. That is sound only while all of these hold:
    // - libmosquitto is 2.0.x: the bypass relies on how this version queues and writes packets
    //   (its queue is empty whenever nothing is wanted to be written, and it writes only when
    //   asked to);
    // - libmosquitto runs threaded (mosquitto_threaded_set succeeded): unthreaded, it writes
    //   every packet it queues at once, which could land in the middle of a half-written batch;
    // - the protocol is MQTT 3.1.1: an MQTT 5 PUBLISH carries a properties length the encoder
    //   does not write;
    // - there is no TLS: the session encrypts, so only libmosquitto may write the socket.
    // Otherwise every publication goes through mosquitto_publish.
    static bool DirectWritingAllowed(int libraryMajor, int libraryMinor, bool threaded, int protocolVersion, bool tls);

signals:
    void connecting();  // before every connection attempt
    void connected();
    void disconnected();  // only after connected
    void messageReceived(const QString& topic, const QString& payload);
    void error(const QString& text);
    void drained();  // what was pending is written, or dropped with the connection

private:
    // The client's calls and events (mqtt_client.cpp).
    static void onConnectCallback(mosquitto* mosq, void* self, int reasonCode);
    static void onDisconnectCallback(mosquitto* mosq, void* self, int rc);
    static void onMessageCallback(mosquitto* mosq, void* self, const mosquitto_message* message);
    static QString libraryText(int rc);
    void handOverLink();
    void markTransportDown();
    void destroyLink();
    void queueEvent(void (TMqttClient::*signal)());
    void queueMessage(QString topic, QString payload);
    void queueError(QString text);

    // Connection attempts: settings, TLS, host lookup, failures and retries
    // (mqtt_client_connection.cpp).
    bool configureLink(const TMqttConnectionSettings& settings);
    void attempt();
    void connectTo(const QString& host);
    void attemptFailed(int rc, int savedErrno);
    QString describeFailure(int rc, int savedErrno) const;

    // The transport: notifiers, writes, the direct writer, cork, drain and keep-alive
    // (mqtt_client_transport.cpp).
    void watchSocket();
    void unwatchSocket();
    void readSocket();
    void writeSocket();
    void keepAlive();
    void afterLibraryCall(int rc, int savedErrno);
    void writeQueued();
    void directWriteFailed(int savedErrno);
    bool canPublishDirectly(TmqttQoS qos, bool topicPublishable, std::size_t payloadBytes,
                            std::size_t topicBytes) const;
    void requestWriteInterest();
    void updateWriteInterest();
    bool outputPending() const;
    void settleDrain(bool pending);

    // A step the event loop calls (notifier, timer): a failure is reported, never raised.
    template <typename Step>
    auto guarded(Step step) {
        return boundary::Guarded(
            QStringLiteral("[TMqttClient] Network step failed:"),
            [this](const QString& line, bool) { queueError(line); }, std::move(step));
    }

    mosquitto* FMosq = nullptr;
    mutable std::shared_mutex FLinkGuard;  // exclusive while FMosq is created or destroyed
    TMqttConnectionSettings FSettings;
    std::atomic<bool> FConnected{false};
    // Counted where they are made: a plain count for the main thread's many, an atomic one
    // for the tick workers' few.
    quint64 FPublicationsOnOwnThread = 0;
    std::atomic<quint64> FPublicationsElsewhere{0};
    std::atomic<bool> FWriteInterestQueued{false};  // a publisher off the main thread asked
    bool FStopRequested = false;
    QDeadlineTimer FDisconnectGrace;  // shared by the requests of one stop
    bool FAttemptConnected = false;   // how the current attempt went
    QString FRefusal;                 // the broker's reason for refusing it
    QString FAttemptFailure;          // why the attempt failed before the broker could answer
    quint64 FAttemptId = 0;           // a lookup answering for an earlier attempt is ignored
    QString FClientId;
    int FSocket = -1;             // the descriptor the notifiers watch
    bool FDirectWriting = false;  // DirectWritingAllowed for the configured link
    int FHeldBatches = 0;         // main thread: batches of publications being made
    TDirectPublications FDirect;  // main thread: encoded publications the socket has not taken
    bool FDrainAwaited = false;   // main thread: output was seen pending, drained() is owed
    std::unique_ptr<QSocketNotifier> FReadNotifier;
    std::unique_ptr<QSocketNotifier> FWriteNotifier;
    QTimer FKeepAlive;
    QTimer FRetry;
};
