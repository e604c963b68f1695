#include "messaging/mqtt_client.h"

#include "messaging/closing_mqtt_links.h"
#include "support/event_loop.h"
#include "support/mqtt_client_events.h"
#include "support/mqtt_observer.h"
#include "support/mqtt_test_fixture.h"
#include "support/name_lookups.h"
#include "support/qt_printers.h"
#include "support/scoped_env.h"
#include "support/tcp_relay.h"
#include "support/tls_hello_recorder.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace {

using Message = QPair<QString, QString>;

class MqttClientTest : public MqttBrokerTest {};

TEST_F(MqttClientTest, ConnectsWithAFreshIdentifierPerConnectAndReportsOnTheMainThread) {
    TMqttClient first;
    TMqttClient second;
    MqttClientEvents firstEvents(first);
    MqttClientEvents secondEvents(second);

    first.Connect(broker.connectionSettings());
    second.Connect(broker.connectionSettings());
    ASSERT_TRUE(SpinUntil([&] { return firstEvents.connected == 1 && secondEvents.connected == 1; }));

    EXPECT_TRUE(first.IsConnected());
    EXPECT_GE(firstEvents.connecting, 1);
    EXPECT_TRUE(firstEvents.errors.isEmpty()) << firstEvents.errors.join('\n').toStdString();
    EXPECT_TRUE(firstEvents.onMainThread && secondEvents.onMainThread);
    EXPECT_TRUE(first.ClientId().startsWith("meltrix"));
    EXPECT_EQ(first.ClientId().size(), 23);
    EXPECT_NE(first.ClientId(), second.ClientId());

    const QString earlierId = first.ClientId();
    first.Connect(broker.connectionSettings());
    ASSERT_TRUE(SpinUntil([&] { return firstEvents.connected == 2; }));
    EXPECT_EQ(firstEvents.disconnected, 1);
    EXPECT_NE(first.ClientId(), earlierId);
}

TEST_F(MqttClientTest, RoundTripsUtf8TextAndHonoursRetainAndUnsubscribe) {
    TMqttClient client;
    MqttClientEvents events(client);
    client.Connect(broker.connectionSettings());
    ASSERT_TRUE(SpinUntil([&] { return client.IsConnected(); }));

    ASSERT_TRUE(client.Subscribe("test/kept"));
    ASSERT_TRUE(client.Subscribe("test/dropped"));
    ASSERT_TRUE(client.Unsubscribe("test/dropped"));
    EXPECT_NE(client.Publish("test/dropped", "unheard"), 0);
    EXPECT_NE(client.Publish("test/kept", QString::fromUtf8("Ação ✓"), TmqttQoS::AtMostOnce, true), 0);

    // One connection's packets are handled in order: once the later publication is back,
    // the earlier one would have been too.
    ASSERT_TRUE(SpinUntil([&] { return !events.messages.isEmpty(); }));
    EXPECT_EQ(events.messages, QList<Message>({{"test/kept", QString::fromUtf8("Ação ✓")}}));

    MqttObserver late(broker, "test/#");
    ASSERT_TRUE(late.waitUntilSubscribed());
    ASSERT_TRUE(late.waitForMessageOn("test/kept"));
    const QList<MqttObserver::Message> seen = late.messages();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].payload, QString::fromUtf8("Ação ✓"));
    EXPECT_TRUE(seen[0].retained);
}

// As the installation controller uses it: "ONLINE" retained while connected, an empty
// retained last will that clears it when the connection dies without DISCONNECT.
TEST_F(MqttClientTest, LastWillIsPublishedOnlyWhenTheConnectionDiesUncleanly) {
    MqttObserver observer(broker, "presence/#");
    ASSERT_TRUE(observer.waitUntilSubscribed());
    TcpRelay relay(broker.port());

    auto presenceSettings = [&](const QString& topic, quint16 port) {
        TMqttConnectionSettings settings = broker.connectionSettings();
        settings.port = port;
        settings.hasWill = true;
        settings.willTopic = topic;
        settings.willRetain = true;
        return settings;
    };

    TMqttClient clean;
    MqttClientEvents cleanEvents(clean);
    clean.Connect(presenceSettings("presence/clean", broker.port()));
    ASSERT_TRUE(SpinUntil([&] { return cleanEvents.connected == 1; }));
    clean.Disconnect();
    EXPECT_FALSE(clean.IsConnected());
    ASSERT_TRUE(SpinUntil([&] { return cleanEvents.disconnected == 1; }));

    TMqttClient cut;
    MqttClientEvents cutEvents(cut);
    cut.Connect(presenceSettings("presence/cut", relay.port()));
    ASSERT_TRUE(SpinUntil([&] { return cutEvents.connected == 1; }));
    cut.Publish("presence/cut", "ONLINE", TmqttQoS::AtMostOnce, true);
    ASSERT_TRUE(observer.waitForMessageOn("presence/cut"));
    relay.dropConnections();
    ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn("presence/cut").size() == 2; }));
    EXPECT_EQ(observer.messagesOn("presence/cut")[1].payload, "");
    EXPECT_TRUE(SpinUntil([&] { return cutEvents.disconnected == 1; }));
    EXPECT_TRUE(observer.messagesOn("presence/clean").isEmpty());

    // The will was retained: it replaced "ONLINE", so a newcomer finds nothing. The
    // newcomer's own marker comes after anything retained it would be given.
    MqttObserver late(broker, "presence/#");
    ASSERT_TRUE(late.waitUntilSubscribed());
    ASSERT_TRUE(late.publish("presence/marker", "m"));
    ASSERT_TRUE(late.waitForMessageOn("presence/marker"));
    EXPECT_TRUE(late.messagesOn("presence/cut").isEmpty());
}

// The main thread's QoS 0 publications are written by the client itself, the others by
// libmosquitto: in one batch and out of it, the broker must see them in the order they were made.
TEST_F(MqttClientTest, TheMainThreadsPublicationsKeepTheirOrderWhicheverWayTheyGo) {
    MqttObserver observer(broker, "order/#");
    ASSERT_TRUE(observer.waitUntilSubscribed());
    TMqttClient client;
    MqttClientEvents events(client);
    client.Connect(broker.connectionSettings());
    ASSERT_TRUE(SpinUntil([&] { return client.IsConnected(); }));

    client.HoldPublications();
    EXPECT_NE(client.Publish("order/x", "1"), 0);
    EXPECT_NE(client.Publish("order/x", "2", TmqttQoS::AtLeastOnce), 0);
    EXPECT_NE(client.Publish("order/x", "3"), 0);
    EXPECT_EQ(client.Publish("order/+", "refused"), 0);
    client.ReleasePublications();
    EXPECT_NE(client.Publish("order/x", "4"), 0);
    client.HoldPublications();
    EXPECT_NE(client.Publish("order/x", QString::fromUtf8("5 ✓"), TmqttQoS::AtMostOnce, true), 0);
    EXPECT_NE(client.Publish("order/y", QString(300, u'6')), 0);
    client.ReleasePublications();

    ASSERT_TRUE(SpinUntil([&] { return observer.messages().size() == 6; }));
    QStringList payloads;
    for (const MqttObserver::Message& message : observer.messages()) payloads << message.payload.left(3);
    EXPECT_EQ(payloads, QStringList({"1", "2", "3", "4", QString::fromUtf8("5 ✓"), "666"}));
    EXPECT_EQ(observer.messages()[5].payload.size(), 300);
    ASSERT_EQ(events.errors.size(), 1);
    EXPECT_TRUE(events.errors[0].startsWith("Publish on \"order/+\" failed")) << events.errors[0].toStdString();

    MqttObserver late(broker, "order/x");
    ASSERT_TRUE(late.waitForMessageOn("order/x"));
    EXPECT_EQ(late.messages()[0].payload, QString::fromUtf8("5 ✓"));
    EXPECT_TRUE(late.messages()[0].retained);
}

class MqttClientOwnBrokerTest : public MqttTimingTest {};

TEST_F(MqttClientOwnBrokerTest, BrokerAcceptsTheRightPasswordAndRefusesAWrongOne) {
    MosquittoBroker secured({.user = "agent", .password = "s3cret"});
    ASSERT_TRUE(secured.start()) << secured.log().toStdString();

    TMqttClient accepted;
    MqttClientEvents acceptedEvents(accepted);
    accepted.Connect(secured.connectionSettings());

    TMqttClient refused;
    MqttClientEvents refusedEvents(refused);
    TMqttConnectionSettings wrong = secured.connectionSettings();
    wrong.password = "guess";
    refused.Connect(wrong);

    ASSERT_TRUE(SpinUntil([&] { return acceptedEvents.connected == 1 && refusedEvents.errors.size() >= 2; }));
    EXPECT_EQ(refusedEvents.connected, 0);
    EXPECT_FALSE(refused.IsConnected());
    EXPECT_TRUE(refusedEvents.errors[0].contains("not authorised")) << refusedEvents.errors[0].toStdString();
}

// The client trusts the system's CA certificates only; OpenSSL takes SSL_CERT_FILE as
// the system's CA file, which lets the test CA in.
TEST_F(MqttClientOwnBrokerTest, TlsTrustsTheSystemCertificatesAndSurvivesABrokerRestart) {
    MosquittoBroker secure({.tls = true});
    ASSERT_TRUE(secure.start()) << secure.log().toStdString();

    TMqttClient untrusting;
    MqttClientEvents untrustingEvents(untrusting);
    untrusting.Connect(secure.connectionSettings());
    // A failed handshake must not end the retries.
    ASSERT_TRUE(SpinUntil([&] { return untrustingEvents.errors.size() >= 2; }));
    untrusting.Disconnect();
    EXPECT_EQ(untrustingEvents.connected, 0);
    EXPECT_TRUE(untrustingEvents.errors[1].contains("TLS")) << untrustingEvents.errors[1].toStdString();

    ScopedEnv trustTestCa("SSL_CERT_FILE", secure.caCertificateFile().toUtf8());
    TMqttClient client;
    MqttClientEvents events(client);
    client.Connect(secure.connectionSettings());
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 1; }));
    secure.stop();
    ASSERT_TRUE(SpinUntil([&] { return events.disconnected == 1; }));
    ASSERT_TRUE(secure.start());
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 2; })) << events.errors.join('\n').toStdString();

    // The session encrypts: publications go through it, also the main thread's QoS 0 ones.
    ASSERT_TRUE(client.Subscribe("tls/echo"));
    client.HoldPublications();
    EXPECT_NE(client.Publish("tls/echo", "sealed"), 0);
    client.ReleasePublications();
    ASSERT_TRUE(SpinUntil([&] { return !events.messages.isEmpty(); })) << events.errors.join('\n').toStdString();
    EXPECT_EQ(events.messages[0], Message("tls/echo", "sealed"));
}

// The broker's name is looked up off the event loop, libmosquitto connects to the address,
// and the certificate is still checked against the name the user configured: a certificate
// for another name, or an address the certificate does not hold, is refused.
TEST_F(MqttClientOwnBrokerTest, TlsChecksTheConfiguredNameWhichTheEventLoopNeverLooksUp) {
    struct Case {
        const char* host;
        const char* certificateName;
        bool connects;
    };
    for (const Case& row : {Case{"localhost", "localhost", true}, Case{"127.0.0.1", "localhost", false},
                            Case{"localhost", "broker.test", false}}) {
        SCOPED_TRACE(std::string(row.host) + " / " + row.certificateName);
        MosquittoBroker secure({.tls = true, .tlsName = row.certificateName});
        ASSERT_TRUE(secure.start()) << secure.log().toStdString();
        ScopedEnv trustTestCa("SSL_CERT_FILE", secure.caCertificateFile().toUtf8());
        TMqttConnectionSettings settings = secure.connectionSettings();
        settings.host = row.host;
        name_lookups::TakeMainThreadLookups();

        TMqttClient client;
        MqttClientEvents events(client);
        client.Connect(settings);
        if (row.connects) {
            ASSERT_TRUE(SpinUntil([&] { return events.connected == 1; })) << events.errors.join('\n').toStdString();
        } else {
            ASSERT_TRUE(SpinUntil([&] { return !events.errors.isEmpty(); }));
            EXPECT_EQ(events.connected, 0);
            EXPECT_TRUE(events.errors[0].contains("TLS")) << events.errors[0].toStdString();
        }
        EXPECT_FALSE(name_lookups::TakeMainThreadLookups().contains(row.host));
    }
}

// Connected to 127.0.0.1, the handshake names the broker as configured, and a certificate for
// that name is accepted.
TEST_F(MqttClientOwnBrokerTest, TlsHandshakeSendsTheConfiguredName) {
    MosquittoBroker secure({.tls = true});
    ASSERT_TRUE(secure.start()) << secure.log().toStdString();
    ScopedEnv trustTestCa("SSL_CERT_FILE", secure.caCertificateFile().toUtf8());
    TlsHelloRecorder recorder(secure.serverCertificateFile(), secure.serverKeyFile());
    ASSERT_TRUE(recorder.isListening());
    TMqttConnectionSettings settings = secure.connectionSettings();
    settings.port = recorder.port();

    TMqttClient client;
    client.Connect(settings);
    ASSERT_TRUE(SpinUntil([&] { return !recorder.hellos().isEmpty(); }));
    client.Disconnect();
    EXPECT_EQ(recorder.hellos()[0].serverName, "localhost");
    EXPECT_TRUE(recorder.hellos()[0].accepted);
}

TEST_F(MqttClientTest, ReconnectsAfterTheBrokerRestarts) {
    TMqttClient client;
    MqttClientEvents events(client);
    client.Connect(broker.connectionSettings());
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 1; }));

    broker.stop();
    ASSERT_TRUE(SpinUntil([&] { return events.disconnected == 1 && events.errors.size() >= 2; }));
    EXPECT_TRUE(events.errors[0].contains("lost")) << events.errors[0].toStdString();
    EXPECT_TRUE(events.errors[1].contains("failed")) << events.errors[1].toStdString();

    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 2; }));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(client.Subscribe("after/restart"));
}

TEST_F(MqttClientTest, ABrokerNamedByItsHostNameIsReached) {
    TMqttConnectionSettings settings = broker.connectionSettings();
    settings.host = "localhost";
    TMqttClient client;
    MqttClientEvents events(client);
    client.Connect(settings);
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 1; })) << events.errors.join('\n').toStdString();
    EXPECT_NE(client.Publish("named/x", "1"), 0);
}

TEST_F(MqttClientTest, KeepsTryingWhenTheFirstAttemptFails) {
    broker.stop();
    TMqttClient client;
    MqttClientEvents events(client);
    client.Connect(broker.connectionSettings());
    ASSERT_TRUE(SpinUntil([&] { return events.errors.size() >= 2; }));
    EXPECT_EQ(events.connected, 0);
    EXPECT_TRUE(events.errors[0].contains("failed")) << events.errors[0].toStdString();

    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 1; }));
}

TEST_F(MqttClientTest, IsConnectedTurnsFalseBeforeTheDisconnectEventIsHandled) {
    TMqttClient client;
    MqttClientEvents events(client);
    std::optional<bool> connectedWhenHandled;
    QObject::connect(&client, &TMqttClient::disconnected, [&] { connectedWhenHandled = client.IsConnected(); });
    client.Connect(broker.connectionSettings());
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 1; }));

    broker.stop();
    ASSERT_TRUE(SpinUntil([&] { return connectedWhenHandled.has_value(); }));
    EXPECT_FALSE(*connectedWhenHandled);
}

// The client writes the main thread's publications itself, to the socket libmosquitto owns. When
// that write fails the connection ends at once, as when libmosquitto's own write fails: nothing
// more is reported as sent into a dead socket (nor sent after half a packet), and the link is
// tried again. Here the peer closes while the client's event loop rests, so the client learns it
// only from its own writes.
TEST_F(MqttClientTest, AFailedDirectWriteEndsTheConnectionAtOnceAndItIsTriedAgain) {
    MqttObserver observer(broker, "cut/#");
    ASSERT_TRUE(observer.waitUntilSubscribed());
    TcpRelay relay(broker.port());
    const TMqttConnectionSettings settings = settingsThrough(relay);
    TMqttClient client;
    MqttClientEvents events(client);
    client.Connect(settings);
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 1; }));

    // The first batch after the close is taken by the kernel and answered with a reset; the
    // write after that fails.
    relay.dropConnections();
    const QString lost(1'000, u'x');
    ASSERT_TRUE(PollWithoutEvents([&] {
        client.HoldPublications();
        client.Publish("cut/lost", lost);
        client.Publish("cut/lost", lost);
        client.ReleasePublications();
        return !client.IsConnected();
    }));
    EXPECT_EQ(client.Publish("cut/lost", "after the failure"), 0);

    ASSERT_TRUE(SpinUntil([&] { return events.connected == 2; })) << events.errors.join('\n').toStdString();
    EXPECT_EQ(events.disconnected, 1);
    ASSERT_FALSE(events.errors.isEmpty());
    EXPECT_TRUE(events.errors[0].contains("lost")) << events.errors[0].toStdString();

    constexpr int kLater = 20;
    client.HoldPublications();
    for (int i = 0; i < kLater; ++i)
        EXPECT_NE(client.Publish("cut/later", QString(i * 100, u'y') + QString::number(i)), 0);
    client.ReleasePublications();
    ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn("cut/later").size() == kLater; }));
    const QList<MqttObserver::Message> later = observer.messagesOn("cut/later");
    for (int i = 0; i < kLater; ++i) EXPECT_EQ(later[i].payload, QString(i * 100, u'y') + QString::number(i));
    EXPECT_FALSE(broker.log().contains("malformed")) << broker.log().toStdString();
}

// The main thread's publications bypass libmosquitto only where that is sound; the first row is
// the library this build runs with, so the bypass is what the other tests exercise. A TLS link
// for real: TlsTrustsTheSystemCertificatesAndSurvivesABrokerRestart sends a held QoS 0 batch
// through the session.
TEST(MqttClientDirectWriting, IsAllowedOnlyForThreadedLibmosquitto20WithPlainMqtt311) {
    int major = 0;
    int minor = 0;
    int revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    struct Case {
        const char* what;
        int major;
        int minor;
        bool threaded;
        int protocol;
        bool tls;
        bool allowed;
    };
    const Case cases[] = {
        {"the library in use, threaded, MQTT 3.1.1, plain", major, minor, true, MQTT_PROTOCOL_V311, false, true},
        {"TLS", major, minor, true, MQTT_PROTOCOL_V311, true, false},
        {"unthreaded", major, minor, false, MQTT_PROTOCOL_V311, false, false},
        {"MQTT 5", major, minor, true, MQTT_PROTOCOL_V5, false, false},
        {"MQTT 3.1", major, minor, true, MQTT_PROTOCOL_V31, false, false},
        {"libmosquitto 2.1", 2, 1, true, MQTT_PROTOCOL_V311, false, false},
        {"libmosquitto 1.6", 1, 6, true, MQTT_PROTOCOL_V311, false, false},
        {"libmosquitto 3.0", 3, 0, true, MQTT_PROTOCOL_V311, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMqttClient::DirectWritingAllowed(c.major, c.minor, c.threaded, c.protocol, c.tls), c.allowed)
            << c.what;
}

TEST_F(MqttClientTest, PublishFromOtherThreadsReachesTheBrokerInOrder) {
    MqttObserver observer(broker, "load/#");
    ASSERT_TRUE(observer.waitUntilSubscribed());
    TMqttClient client;
    client.Connect(broker.connectionSettings());
    ASSERT_TRUE(SpinUntil([&] { return client.IsConnected(); }));

    constexpr int kPerThread = 50;
    std::atomic<int> handedOver{0};
    auto publishSeries = [&](const QString& topic) {
        for (int i = 0; i < kPerThread; ++i)
            if (client.Publish(topic, QString::number(i)) != 0) ++handedOver;
    };
    std::thread one(publishSeries, "load/one");
    std::thread two(publishSeries, "load/two");
    one.join();
    two.join();
    EXPECT_EQ(handedOver, 2 * kPerThread);

    ASSERT_TRUE(SpinUntil([&] { return observer.messages().size() == 2 * kPerThread; }));
    for (const QString topic : {"load/one", "load/two"}) {
        const QList<MqttObserver::Message> series = observer.messagesOn(topic);
        ASSERT_EQ(series.size(), kPerThread);
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(series[i].payload, QString::number(i));
    }
}

TEST_F(MqttClientTest, WhatABrokerCannotTakeYetIsPendingUntilWrittenAndNothingIsLost) {
    MqttObserver observer(broker, "slow/#");
    ASSERT_TRUE(observer.waitUntilSubscribed());
    TcpRelay relay(broker.port());
    const TMqttConnectionSettings settings = settingsThrough(relay);
    TMqttClient client;
    int drained = 0;
    QObject::connect(&client, &TMqttClient::drained, [&] { ++drained; });
    client.Connect(settings);
    ASSERT_TRUE(SpinUntil([&] { return client.IsConnected(); }));

    relay.setPaused(true);
    const QString payload(10'000, u'x');
    int published = 0;
    while (!client.HasPendingOutput() && published < 5'000)
        if (client.Publish("slow/x", payload + QString::number(published)) != 0) ++published;
    ASSERT_TRUE(client.HasPendingOutput()) << published;

    relay.setPaused(false);
    ASSERT_TRUE(SpinUntil([&] { return drained >= 1 && !client.HasPendingOutput(); }));
    ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn("slow/x").size() == published; }));
    EXPECT_TRUE(observer.messagesOn("slow/x").last().payload.endsWith(QString::number(published - 1)));
}

// A machine waits while its publications are pending and reads again at drained(): it must
// come however the wait ends, also when a call other than the socket's "room again" report
// writes the last of it (here unsubscriptions made while no event is handled) or when the
// connection drops it.
TEST_F(MqttClientTest, DrainedFollowsPendingOutputWhicheverWayItEnds) {
    enum class End { WrittenByAnotherCall, DroppedWithTheConnection };
    for (const End end : {End::WrittenByAnotherCall, End::DroppedWithTheConnection}) {
        SCOPED_TRACE(static_cast<int>(end));
        ASSERT_TRUE(broker.start());
        TMqttClient client;
        int drained = 0;
        QObject::connect(&client, &TMqttClient::drained, [&] { ++drained; });
        client.Connect(broker.connectionSettings());
        ASSERT_TRUE(SpinUntil([&] { return client.IsConnected(); }));
        QCoreApplication::processEvents();
        drained = 0;
        MqttObserver seen(broker, "slow/#");
        ASSERT_TRUE(seen.waitUntilSubscribed());

        broker.setPaused(true);
        // Numbered, so that a lost, repeated, reordered or cut publication shows.
        const auto payloadOf = [](int number) {
            return QString::number(number).rightJustified(10, u'0') + QString(9'990, u'x');
        };
        int published = 0;
        for (; !client.HasPendingOutput() && published < 5'000; ++published)
            client.Publish("slow/x", payloadOf(published));
        ASSERT_TRUE(client.HasPendingOutput());

        if (end == End::WrittenByAnotherCall) {
            broker.setPaused(false);
            ASSERT_TRUE(PollWithoutEvents([&] {
                client.Unsubscribe("slow/none");
                return !client.HasPendingOutput();
            }));
        } else {
            broker.kill();
        }
        EXPECT_TRUE(SpinUntil([&] { return drained >= 1; }));
        if (end == End::WrittenByAnotherCall) {
            ASSERT_TRUE(SpinUntil([&] { return seen.messagesOn("slow/x").size() >= published; }, 20'000));
            const QList<MqttObserver::Message> arrived = seen.messagesOn("slow/x");
            ASSERT_EQ(arrived.size(), published);
            for (int number = 0; number < published; ++number)
                ASSERT_EQ(arrived[number].payload, payloadOf(number)) << number;
        }
        broker.stop();
    }
}

// Disconnect returns while what the broker has not read yet (DISCONNECT last) is still
// pending: the client may connect again at once, or be destroyed, and the broker still reads
// DISCONNECT within the grace time, so it drops the last will. The rest is written by the event
// loop, or by the blocking finish that runs when the application ends; nothing of the old
// connection reaches the client (freed or reconnected) any more.
TEST_F(MqttClientOwnBrokerTest, DisconnectReturnsWhileOutputIsPendingAndTheBrokerStillReadsDisconnect) {
    enum class Then { ConnectAgainAndTurnTheLoop, FreeTheClientAndFinishAtExit };
    struct Case {
        bool tls;
        Then then;
    };
    for (const auto [tls, then] :
         {Case{false, Then::ConnectAgainAndTurnTheLoop}, Case{false, Then::FreeTheClientAndFinishAtExit},
          Case{true, Then::FreeTheClientAndFinishAtExit}}) {
        SCOPED_TRACE(testing::Message() << "TLS " << tls << ", then " << static_cast<int>(then));
        MosquittoBroker own({.tls = tls});
        ASSERT_TRUE(own.start()) << own.log().toStdString();
        ScopedEnv trustTestCa("SSL_CERT_FILE", own.caCertificateFile().toUtf8());
        MqttObserver observer(own, "will/#");
        ASSERT_TRUE(observer.waitUntilSubscribed());
        TMqttConnectionSettings settings = own.connectionSettings();
        settings.hasWill = true;
        settings.willTopic = "will/slow";
        settings.willPayload = "gone";
        auto client = std::make_unique<TMqttClient>();
        MqttClientEvents events(*client);
        client->Connect(settings);
        ASSERT_TRUE(SpinUntil([&] { return events.connected == 1; }));

        own.setPaused(true);
        const QString payload(10'000, u'x');
        for (int published = 0; !client->HasPendingOutput() && published < 5'000; ++published)
            client->Publish("slow/x", payload);
        ASSERT_TRUE(client->HasPendingOutput());
        const QString leavingId = client->ClientId();
        client->Disconnect();
        EXPECT_FALSE(client->IsConnected());
        EXPECT_EQ(TClosingMqttLinks::Count(), 1);

        if (then == Then::ConnectAgainAndTurnTheLoop) {
            client->Connect(settings);
            ASSERT_TRUE(SpinUntil([&] { return events.connecting == 2; }));
            EXPECT_EQ(TClosingMqttLinks::Count(), 1);  // the loop turned; the broker still reads nothing
            own.setPaused(false);
            ASSERT_TRUE(SpinUntil([&] { return events.connected == 2 && TClosingMqttLinks::Count() == 0; }));
            EXPECT_EQ(events.disconnected, 1);
        } else {
            client.reset();
            own.setPaused(false);
            TClosingMqttLinks::FinishAll();
            EXPECT_EQ(TClosingMqttLinks::Count(), 0);
        }
        ASSERT_TRUE(SpinUntil([&] { return own.log().contains("Client " + leavingId + " disconnected.\n"); }))
            << own.log().toStdString();
        ASSERT_TRUE(observer.publish("will/marker", "m"));
        ASSERT_TRUE(observer.waitForMessageOn("will/marker"));
        EXPECT_TRUE(observer.messagesOn("will/slow").isEmpty());
    }
}

TEST_F(MqttClientTest, DestroyingTheClientWithEventsStillQueuedIsSafe) {
    MqttObserver observer(broker, "echo");
    ASSERT_TRUE(observer.waitUntilSubscribed());
    auto client = std::make_unique<TMqttClient>();
    MqttClientEvents events(*client);
    client->Connect(broker.connectionSettings());
    ASSERT_TRUE(SpinUntil([&] { return client->IsConnected(); }));
    ASSERT_TRUE(client->Subscribe("echo"));
    // SUBSCRIBE goes out before the publications on the same connection.

    for (int i = 0; i < 20; ++i) client->Publish("echo", QString::number(i));
    ASSERT_TRUE(PollWithoutEvents([&] { return observer.messages().size() == 20; }));
    // One pass of the event loop reads the echoes; their events are queued for the next one.
    QCoreApplication::processEvents();
    const qsizetype deliveredBefore = events.messages.size();

    client.reset();
    SpinFor(100);
    EXPECT_LT(events.messages.size(), 20);
    EXPECT_EQ(events.messages.size(), deliveredBefore);
}

}  // namespace
