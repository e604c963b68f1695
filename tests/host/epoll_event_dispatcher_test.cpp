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

#include <functional>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs the scenario on a thread whose event loop is the epoll dispatcher; the scenario
// calls done() with its verdict.
bool RunOnEpollLoop(const std::function<void(QEventLoop& loop, std::function<void(bool)> done)>& scenario) {
    std::promise<bool> verdict;
    QThread thread;
    thread.setEventDispatcher(new TEpollEventDispatcher);
    QObject::connect(&thread, &QThread::started, [&] {
        QEventLoop loop;
        bool answered = false;
        auto done = [&](bool ok) {
            if (answered) return;
            answered = true;
            verdict.set_value(ok);
            loop.quit();
        };
        QTimer::singleShot(20'000, &loop, [&] { done(false); });
        scenario(loop, done);
        loop.exec();
        thread.quit();
    });
    thread.start();
    std::future<bool> result = verdict.get_future();
    const bool ok = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready && result.get();
    thread.wait();
    return ok;
}

TEST(TEpollEventDispatcher, TimersFireInOrderRepeatAndStopAndPostedCallsRun) {
    EXPECT_TRUE(RunOnEpollLoop([](QEventLoop& loop, std::function<void(bool)> done) {
        auto order = std::make_shared<QStringList>();
        auto repeating = new QTimer(&loop);
        auto ticks = std::make_shared<int>(0);
        QObject::connect(repeating, &QTimer::timeout, [=] {
            if (++*ticks == 3) repeating->stop();
        });
        repeating->start(10);
        QTimer::singleShot(60, Qt::PreciseTimer, &loop, [=] { *order << "late"; });
        QTimer::singleShot(5, Qt::PreciseTimer, &loop, [=] { *order << "early"; });
        QMetaObject::invokeMethod(
            &loop, [=] { *order << "posted"; }, Qt::QueuedConnection);
        auto cancelled = new QTimer(&loop);
        QObject::connect(cancelled, &QTimer::timeout, [=] { *order << "cancelled"; });
        cancelled->start(30);
        QTimer::singleShot(15, &loop, [=] { delete cancelled; });
        auto coarse = std::make_shared<QElapsedTimer>();
        coarse->start();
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
                if (!client->canReadLine()) return;
                if (client->readLine() != text) done(false);
                client->deleteLater();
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
            done(*activations == 1);
        });
    }));
}

}  // namespace
