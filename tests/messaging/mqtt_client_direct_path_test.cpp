// The main thread's QoS 0 publications bypass libmosquitto and are written to the socket it owns.
// These tests put that path where it could break the stream: behind a broker side that stops
// reading with a batch half written, under the keep-alive, and across a reconnection. Each runs
// against the real broker, which logs every packet it reads.

#include "messaging/mqtt_client.h"

#include "support/event_loop.h"
#include "support/mqtt_client_events.h"
#include "support/mqtt_observer.h"
#include "support/mqtt_test_fixture.h"
#include "support/qt_printers.h"
#include "support/tcp_relay.h"
#include "util/timer_thread.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// The shortest keep-alive libmosquitto accepts.
constexpr std::chrono::seconds kShortestKeepAlive{5};

// Numbered, so that a lost, repeated, reordered or cut publication shows.
QString Numbered(int number, int size) {
    return QString::number(number).rightJustified(10, u'0') + QString(size - 10, u'x');
}

// What a broker logs when a connection carried something it could not read, or ended.
QStringList TroubleIn(const QString& log) {
    static const QRegularExpression trouble(QStringLiteral("malformed|protocol error|disconnect|timeout|invalid"),
                                            QRegularExpression::CaseInsensitiveOption);
    QStringList lines;
    for (const QString& line : log.split(u'\n'))
        if (line.contains(trouble) && !line.contains(QStringLiteral("Received DISCONNECT"))) lines << line;
    return lines;
}

class MqttClientDirectPathTest : public MqttTimingTest {
protected:
    void SetUp() override {
        MqttTimingTest::SetUp();
        ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    }

    int pingsFrom(const TMqttClient& client) const {
        return static_cast<int>(broker.log().count(QStringLiteral("Received PINGREQ from ") + client.ClientId()));
    }

    // Held batches of numbered publications on `topic` until the socket takes no more: the
    // last batch is half written. Returns how many were made.
    static int PublishUntilPending(TMqttClient& client, const QString& topic, int size) {
        int published = 0;
        while (!client.HasPendingOutput() && published < 20'000) {
            client.HoldPublications();
            for (int i = 0; i < 10; ++i) EXPECT_NE(client.Publish(topic, Numbered(published++, size)), 0);
            client.ReleasePublications();
        }
        return published;
    }

    MosquittoBroker broker{{.logPackets = true}};
};

// Publishes once from one of the tick pool's workers, as a data process's tick does (under its
// rules lock), and waits until it has.
bool PublishFromATickWorker(TMqttClient& client, const QString& topic, const QString& payload) {
    TTimerThreadEx::TGuard rules;
    std::atomic<int> handedOver{-1};
    TTimerThreadEx tick(
        1ms, [&](TTimerThreadEx&) { handedOver = client.Publish(topic, payload) != 0 ? 1 : 0; }, &rules,
        TTimerRepeat::OneExecution, TTimerStart::Running);
    return PollWithoutEvents([&] { return handedOver >= 0; }) && handedOver == 1;
}

// While the broker side reads nothing and a batch of direct publications is half written,
// everything libmosquitto sends (a subscription, an unsubscription, a QoS 1 publication, a tick
// worker's publication, the keep-alive) and every later publication of the main thread waits
// behind it: when the broker reads again, each packet arrives whole, once and in the order made,
// and the keep-alive is answered in time.
TEST_F(MqttClientDirectPathTest, WhatComesBehindAHalfWrittenBatchWaitsForItWholeAndInOrder) {
    MqttObserver observer(broker, "batch/#");
    ASSERT_TRUE(observer.waitUntilSubscribed());
    TcpRelay relay(broker.port());
    TMqttConnectionSettings settings = SettingsThrough(broker, relay);
    settings.keepAlive = kShortestKeepAlive;
    TMqttClient client;
    MqttClientEvents events(client);
    client.Connect(settings);
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 1; }));
    ASSERT_TRUE(client.Subscribe("batch/gone"));
    // The last packet the client reads before the pause: the keep-alive falls due a period later,
    // when the broker side has long stopped reading, and must be answered within the next period.
    EXPECT_NE(client.Publish("batch/gone", "last read"), 0);
    ASSERT_TRUE(SpinUntil([&] { return events.messages.size() == 1; }));
    events.messages.clear();
    QDeadlineTimer resumeAt(kShortestKeepAlive + 1500ms);  // the period, and the second its check may lag
    const int pingsBefore = pingsFrom(client);
    relay.setPaused(true);

    const int direct = PublishUntilPending(client, "batch/x", 10'000);
    ASSERT_TRUE(client.HasPendingOutput());
    ASSERT_TRUE(client.Subscribe("batch/x"));
    ASSERT_TRUE(client.Unsubscribe("batch/gone"));
    EXPECT_NE(client.Publish("batch/gone", "after the unsubscription"), 0);
    EXPECT_NE(client.Publish("batch/x", "qos 1", TmqttQoS::AtLeastOnce), 0);
    ASSERT_TRUE(PublishFromATickWorker(client, "batch/x", "tick worker"));
    constexpr int kLater = 5;
    for (int i = 0; i < kLater; ++i) EXPECT_NE(client.Publish("batch/x", QStringLiteral("later %1").arg(i)), 0);
    // The keep-alive check runs with the event loop: at least one turn before the broker reads.
    SpinFor(std::max<int>(100, static_cast<int>(resumeAt.remainingTime())));
    relay.setPaused(false);

    QList<MqttObserver::Message> expected{{"batch/gone", "last read"}};
    for (int number = 0; number < direct; ++number)
        expected.append(MqttObserver::Message{"batch/x", Numbered(number, 10'000)});
    expected.append(MqttObserver::Message{"batch/gone", "after the unsubscription"});
    expected.append(MqttObserver::Message{"batch/x", "qos 1"});
    expected.append(MqttObserver::Message{"batch/x", "tick worker"});
    for (int i = 0; i < kLater; ++i)
        expected.append(MqttObserver::Message{"batch/x", QStringLiteral("later %1").arg(i)});
    ASSERT_TRUE(SpinUntil([&] { return observer.messages().size() >= expected.size(); }, 20'000))
        << observer.messages().size() << " of " << expected.size() << "\n"
        << events.errors.join('\n').toStdString();
    SpinFor(200);  // a message more, or a late disconnection, would show now

    const QList<MqttObserver::Message> arrived = observer.messages();
    ASSERT_EQ(arrived.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(arrived[i].topic, expected[i].topic) << i;
        ASSERT_EQ(arrived[i].payload, expected[i].payload) << i;
    }
    ASSERT_TRUE(SpinUntil([&] { return events.messages.size() >= 2 + kLater; }));
    // Subscribed after the batch, unsubscribed before the publication that followed.
    QList<QPair<QString, QString>> echoed{{"batch/x", "qos 1"}, {"batch/x", "tick worker"}};
    for (int i = 0; i < kLater; ++i) echoed.append({"batch/x", QStringLiteral("later %1").arg(i)});
    EXPECT_EQ(events.messages, echoed);
    EXPECT_EQ(events.disconnected, 0);
    EXPECT_TRUE(events.errors.isEmpty()) << events.errors.join('\n').toStdString();
    EXPECT_GT(pingsFrom(client), pingsBefore);  // the keep-alive made while paused
    EXPECT_TRUE(TroubleIn(broker.log()).isEmpty()) << TroubleIn(broker.log()).join('\n').toStdString();
}

// libmosquitto keeps the connection alive but does not see the publications the client writes
// itself: while they flow without a pause (and a tick worker's through libmosquitto beside them),
// it still pings every keep-alive period, the pings are answered and nothing is lost. This test
// runs for real seconds (two periods of the shortest keep-alive libmosquitto accepts), because
// the keep-alive's own period is what it shows.
TEST_F(MqttClientDirectPathTest, TheKeepAliveHoldsWhileDirectPublicationsFlow) {
    MqttObserver observer(broker, "steady/#");
    ASSERT_TRUE(observer.waitUntilSubscribed());
    TMqttConnectionSettings settings = broker.connectionSettings();
    settings.keepAlive = kShortestKeepAlive;
    TMqttClient client;
    MqttClientEvents events(client);
    client.Connect(settings);
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 1; }));
    const int pingsBefore = pingsFrom(client);

    TTimerThreadEx::TGuard rules;
    std::atomic<int> fromWorker{0};
    std::atomic<bool> workerHandedOverAll{true};
    auto worker = std::make_unique<TTimerThreadEx>(
        20ms,
        [&](TTimerThreadEx&) {
            if (client.Publish("steady/worker", Numbered(fromWorker, 2'000)) == 0) workerHandedOverAll = false;
            ++fromWorker;
        },
        &rules, TTimerRepeat::Repeating, TTimerStart::Running);
    // As a machine's agent does: a batch per line, and none while the socket is still full.
    int fromMain = 0;
    QDeadlineTimer twoPeriods(2 * kShortestKeepAlive + 1s);
    while (!twoPeriods.hasExpired()) {
        if (!client.HasPendingOutput()) {
            client.HoldPublications();
            for (int i = 0; i < 5; ++i) EXPECT_NE(client.Publish("steady/main", Numbered(fromMain++, 200)), 0);
            client.ReleasePublications();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    worker.reset();

    ASSERT_TRUE(SpinUntil([&] { return observer.messages().size() >= fromMain + fromWorker.load(); }, 20'000))
        << observer.messages().size() << " of " << fromMain + fromWorker.load();
    const QList<MqttObserver::Message> fromMainArrived = observer.messagesOn("steady/main");
    const QList<MqttObserver::Message> fromWorkerArrived = observer.messagesOn("steady/worker");
    ASSERT_EQ(fromMainArrived.size(), fromMain);
    ASSERT_EQ(fromWorkerArrived.size(), fromWorker.load());
    for (int number = 0; number < fromMain; ++number)
        ASSERT_EQ(fromMainArrived[number].payload, Numbered(number, 200)) << number;
    for (int number = 0; number < fromWorker.load(); ++number)
        ASSERT_EQ(fromWorkerArrived[number].payload, Numbered(number, 2'000)) << number;
    EXPECT_TRUE(workerHandedOverAll);
    EXPECT_EQ(events.disconnected, 0);
    EXPECT_TRUE(events.errors.isEmpty()) << events.errors.join('\n').toStdString();
    // A ping every period: two at least.
    EXPECT_GE(pingsFrom(client) - pingsBefore, 2);
    EXPECT_TRUE(TroubleIn(broker.log()).isEmpty()) << TroubleIn(broker.log()).join('\n').toStdString();
}

// A connection lost with direct publications still pending: the next connection starts clean.
// Here the broker side stops reading with a batch half written and the connection is cut; the
// rest of that batch must not open the next connection, where the broker would read it as a
// broken first packet.
TEST_F(MqttClientDirectPathTest, BytesPendingWhenTheLinkIsLostNeverReachTheNextConnection) {
    MqttObserver observer(broker, "stray/#");
    ASSERT_TRUE(observer.waitUntilSubscribed());
    TcpRelay relay(broker.port());
    TMqttClient client;
    MqttClientEvents events(client);
    client.Connect(SettingsThrough(broker, relay));
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 1; }));

    relay.setPaused(true);
    const int before = PublishUntilPending(client, "stray/before", 10'000);
    ASSERT_TRUE(client.HasPendingOutput());
    relay.dropConnections();
    relay.setPaused(false);
    ASSERT_TRUE(SpinUntil([&] { return events.disconnected == 1; }));
    ASSERT_TRUE(SpinUntil([&] { return events.connected == 2; })) << events.errors.join('\n').toStdString();

    constexpr int kAfter = 20;
    client.HoldPublications();
    for (int number = 0; number < kAfter; ++number)
        EXPECT_NE(client.Publish("stray/after", Numbered(number, 100 + number * 100)), 0);
    client.ReleasePublications();
    ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn("stray/after").size() >= kAfter; }));
    SpinFor(200);  // a message more would show now

    // The lost connection's publications that the broker read: whole, once and in order.
    const QList<MqttObserver::Message> lost = observer.messagesOn("stray/before");
    EXPECT_LT(lost.size(), before);
    for (qsizetype number = 0; number < lost.size(); ++number)
        ASSERT_EQ(lost[number].payload, Numbered(static_cast<int>(number), 10'000)) << number;
    const QList<MqttObserver::Message> after = observer.messagesOn("stray/after");
    ASSERT_EQ(after.size(), kAfter);
    for (int number = 0; number < kAfter; ++number)
        EXPECT_EQ(after[number].payload, Numbered(number, 100 + number * 100)) << number;
    // One loss, and the first attempt after it connected.
    EXPECT_EQ(events.errors.size(), 1) << events.errors.join('\n').toStdString();
    EXPECT_EQ(events.connecting, 2);
    EXPECT_EQ(events.disconnected, 1);
    const QString log = broker.log();
    EXPECT_FALSE(log.contains("malformed") || log.contains("protocol error")) << log.toStdString();
    EXPECT_EQ(log.count("New client connected"), 3) << log.toStdString();  // the observer and the two links
}

}  // namespace
