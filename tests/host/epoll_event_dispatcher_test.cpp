/*
 * Tests TEpollEventDispatcher by installing it on a QThread and running Qt timers, queued calls,
 * TCP sockets and socket notifiers on that thread. RunOnEpollLoop turns each scenario's done(bool)
 * into a promise. A 20 s single-shot on the loop answers false, and a 30 s wait on the future
 * bounds the test thread. The last two tests pass a gathering window, during which a freshly woken
 * loop lets socket events collect before taking them in one turn. They time events to show that
 * the first event after idling, timers and calls posted from another thread are not held by that
 * window.
 */
#include "host/epoll_event_dispatcher.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Steady-clock nanoseconds, so the writer thread and the loop thread stamp one shared timeline.
std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the scenario on a thread whose event loop is the epoll dispatcher; the scenario
// calls done() with its verdict.
bool RunOnEpollLoop(const std::function<void(QEventLoop& loop, std::function<void(bool)> done)>& scenario,
                    std::chrono::microseconds gathering = TEpollEventDispatcher::DefaultGathering) {
    std::promise<bool> verdict;
    QThread thread;
    // The dispatcher must be set before start; the QThread takes ownership of it.
    thread.setEventDispatcher(new TEpollEventDispatcher(gathering));
    QObject::connect(&thread, &QThread::started, [&] {
        QEventLoop loop;
        bool answered = false;
        // Only the first verdict counts, since a promise can be set once; a later call, such as
        // the 20 s timeout after a success, does nothing.
        auto done = [&](bool ok) {
            if (answered) return;
            answered = true;
            verdict.set_value(ok);
            loop.quit();
        };
        QTimer::singleShot(20'000, &loop, [&] { done(false); });
        scenario(loop, done);
        loop.exec();
        // Ends the thread's own event loop once this slot returns, so thread.wait() below can
        // finish.
        thread.quit();
    });
    thread.start();
    std::future<bool> result = verdict.get_future();
    // A verdict that does not arrive within 30 s counts as failure.
    const bool ok = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready && result.get();
    // Joined even on failure so the QThread is not destroyed while running.
    thread.wait();
    return ok;
}

TEST(TEpollEventDispatcher, TimersFireInOrderRepeatAndStopAndPostedCallsRun) {
    EXPECT_TRUE(RunOnEpollLoop([](QEventLoop& loop, std::function<void(bool)> done) {
        auto order = std::make_shared<QStringList>();
        auto repeating = new QTimer(&loop);
        auto ticks = std::make_shared<int>(0);
        QObject::connect(repeating, &QTimer::timeout, [=] {
            // Stops itself on the third tick; the verdict requires exactly 3, so any tick after
            // stop fails the test.
            if (++*ticks == 3) repeating->stop();
        });
        repeating->start(10);
        QTimer::singleShot(60, Qt::PreciseTimer, &loop, [=] { *order << "late"; });
        QTimer::singleShot(5, Qt::PreciseTimer, &loop, [=] { *order << "early"; });
        // The posted call must run before the 5 ms timer, giving the expected order posted, early,
        // late, coarse.
        QMetaObject::invokeMethod(
            &loop, [=] { *order << "posted"; }, Qt::QueuedConnection);
        auto cancelled = new QTimer(&loop);
        QObject::connect(cancelled, &QTimer::timeout, [=] { *order << "cancelled"; });
        cancelled->start(30);
        // Deleting the 30 ms timer at 15 ms must unregister it, or "cancelled" would break the
        // expected order.
        QTimer::singleShot(15, &loop, [=] { delete cancelled; });
        auto coarse = std::make_shared<QElapsedTimer>();
        coarse->start();
        // A very coarse 1000 ms timer may fire early, but not before 500 ms.
        QTimer::singleShot(1000, Qt::VeryCoarseTimer, &loop, [=] {
            *order << "coarse";
            done(*order == QStringList({"posted", "early", "late", "coarse"}) && *ticks == 3 &&
                 coarse->elapsed() >= 500);
        });
    }));
}

TEST(TEpollEventDispatcher, TcpTrafficOverManySocketsReachesTheRightNotifiers) {
    EXPECT_TRUE(RunOnEpollLoop([](QEventLoop& loop, std::function<void(bool)> done) {
        auto server = new QTcpServer(&loop);
        // If listening fails the lambda returns, done is never called and the 20 s timer answers
        // false.
        ASSERT_TRUE(server->listen(QHostAddress::LocalHost));
        // Echo everything back on every accepted connection.
        QObject::connect(server, &QTcpServer::newConnection, [server, &loop] {
            while (QTcpSocket* peer = server->nextPendingConnection()) {
                peer->setParent(&loop);
                QObject::connect(peer, &QTcpSocket::readyRead, [peer] { peer->write(peer->readAll()); });
            }
        });
        constexpr int kClients = 300;
        auto answered = std::make_shared<int>(0);
        for (int i = 0; i < kClients; ++i) {
            auto client = new QTcpSocket(&loop);
            const QByteArray text = "client " + QByteArray::number(i) + "\n";
            QObject::connect(client, &QTcpSocket::connected, [=] { client->write(text); });
            QObject::connect(client, &QTcpSocket::readyRead, [=] {
                // Waits for the whole echoed line, which can arrive in pieces.
                if (!client->canReadLine()) return;
                if (client->readLine() != text) done(false);
                client->deleteLater();
                // Succeeds only once all 300 clients got their own text back.
                if (++*answered == kClients) done(true);
            });
            client->connectToHost(QHostAddress::LocalHost, server->serverPort());
        }
    }));
}

TEST(TEpollEventDispatcher, ANotifierRemovedByAnotherHandlerOfTheSameTurnIsNotActivated) {
    EXPECT_TRUE(RunOnEpollLoop([](QEventLoop& loop, std::function<void(bool)> done) {
        int first[2];
        int second[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
        auto one = new QSocketNotifier(first[0], QSocketNotifier::Read, &loop);
        auto two = new QSocketNotifier(second[0], QSocketNotifier::Read, &loop);
        auto activations = std::make_shared<int>(0);
        // Both are readable in the same turn; whichever runs first removes the other.
        QObject::connect(one, &QSocketNotifier::activated, [=] {
            ++*activations;
            delete two;
            // Disabling the survivor matters because its byte is never read and it would keep
            // reporting readable.
            one->setEnabled(false);
        });
        QObject::connect(two, &QSocketNotifier::activated, [=] {
            ++*activations;
            delete one;
            two->setEnabled(false);
        });
        ASSERT_EQ(write(first[1], "x", 1), 1);
        ASSERT_EQ(write(second[1], "x", 1), 1);
        QTimer::singleShot(100, &loop, [=] {
            for (int fd : {first[0], first[1], second[0], second[1]}) close(fd);
            // Exactly one activation proves the deleted notifier's pending event was dropped.
            done(*activations == 1);
        });
    }));
}

// A loop that has just woken lets socket events gather, then takes them in one turn; its
// first event after being idle is not held, and neither is a timer.
TEST(TEpollEventDispatcher, SocketEventsGatherAfterAWakeUpButNeitherTheFirstEventNorATimerWaits) {
    constexpr auto kGathering = std::chrono::milliseconds(1000);
    struct Seen {
        qint64 ms;
        int turn;
    };
    int pairs[3][2];
    for (auto& pair : pairs) ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::atomic<int> turns{0};  // waits the loop has begun
    std::atomic<int> timerTurn{-1};
    std::atomic<std::int64_t> firstWrittenNs{0};
    // Each write waits until the loop has begun to wait, and a moment more: the first byte
    // comes while the loop is idle, the other two after the timer, while events gather.
    std::thread writer([&] {
        const auto afterTurn = [&](const auto& reached) {
            // Polls each millisecond for up to 10,000 ms, then waits 50 ms more so the loop is
            // already blocked when the byte arrives.
            for (int i = 0; i < 10'000 && !reached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        };
        afterTurn([&] { return turns >= 1; });
        firstWrittenNs = SteadyNs();
        (void)write(pairs[0][1], "x", 1);
        // turns above timerTurn means the loop has begun a new wait since the 50 ms timer ran.
        afterTurn([&] { return timerTurn >= 0 && turns > timerTurn; });
        (void)write(pairs[1][1], "x", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)write(pairs[2][1], "x", 1);
    });
    EXPECT_TRUE(RunOnEpollLoop(
        [&](QEventLoop& loop, std::function<void(bool)> done) {
            QObject::connect(QThread::currentThread()->eventDispatcher(), &QAbstractEventDispatcher::aboutToBlock,
                             [&] { ++turns; });
            auto clock = std::make_shared<QElapsedTimer>();
            auto seen = std::make_shared<std::map<QString, Seen>>();
            auto firstHeldMs = std::make_shared<std::int64_t>(0);
            auto note = [=, &turns, &firstWrittenNs](const QString& what) {
                // The clock starts at the first note, byte 0, and firstHeldMs is how long that
                // byte took from write to delivery.
                if (seen->empty()) {
                    clock->start();
                    *firstHeldMs = (SteadyNs() - firstWrittenNs) / 1'000'000;
                }
                seen->emplace(what, Seen{clock->elapsed(), turns});
                if (seen->size() < 4) return;
                const Seen timer = seen->at("timer"), one = seen->at("1"), two = seen->at("2");
                // With a 1000 ms window, byte 0 arrives while idle and the timer fires about 50 ms
                // later. Bytes 1 and 2, written about 50 and 100 ms after that wake, must wait out
                // the window, reaching at least 800 ms and sharing one turn.
                done(*firstHeldMs < 500 && timer.ms < 500 && one.ms >= 800 && one.turn == two.turn);
            };
            for (int i = 0; i < 3; ++i) {
                auto notifier = new QSocketNotifier(pairs[i][0], QSocketNotifier::Read, &loop);
                QObject::connect(notifier, &QSocketNotifier::activated, [=, &loop, &timerTurn, &turns] {
                    char byte;
                    (void)read(pairs[i][0], &byte, 1);
                    note(QString::number(i));
                    // Only the first notifier starts the 50 ms timer that separates the idle write
                    // from the gathered ones.
                    if (i != 0) return;
                    QTimer::singleShot(50, Qt::PreciseTimer, &loop, [=, &timerTurn, &turns] {
                        // Records which wait the timer fired in, letting the writer hold the next
                        // bytes until the loop blocks again.
                        timerTurn = turns.load();
                        note("timer");
                    });
                });
            }
        },
        kGathering));
    writer.join();
    for (auto& pair : pairs)
        for (int fd : pair) close(fd);
}

// What another thread posts while socket events gather is not held for the rest of the pause.
TEST(TEpollEventDispatcher, ACallPostedWhileEventsGatherRunsAtOnce) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Declared out here so the thread started inside the handler can be joined after the loop
    // thread ends.
    std::thread poster;
    EXPECT_TRUE(RunOnEpollLoop(
        [&](QEventLoop& loop, std::function<void(bool)> done) {
            auto notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read, &loop);
            QObject::connect(notifier, &QSocketNotifier::activated, [=, &loop, &poster] {
                char byte;
                (void)read(pair[0], &byte, 1);
                auto clock = std::make_shared<QElapsedTimer>();
                clock->start();
                // The loop has just woken: its next wait pauses for the gathering window.
                poster = std::thread([=, &loop] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    QMetaObject::invokeMethod(
                        &loop, [=] { done(clock->elapsed() < 1'000); }, Qt::QueuedConnection);
                });
            });
            // The byte at 50 ms wakes the loop, which starts the gathering window in the
            // notifier's handler.
            QTimer::singleShot(50, &loop, [=] { (void)write(pair[1], "x", 1); });
        },
        std::chrono::milliseconds(5'000)));
    // Not joinable if the notifier never fired.
    if (poster.joinable()) poster.join();
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
