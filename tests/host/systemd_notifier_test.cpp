// The messages systemd would receive, read from a NOTIFY_SOCKET of the test's own.
#include "host/systemd_notifier.h"

#include "support/event_loop.h"
#include "support/notify_socket.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(TSystemdNotifier, ReadinessWatchdogPingsAndStatusReachSystemd) {
    NotifySocket systemd;
    ASSERT_TRUE(systemd.bound());
    ScopedEnv socket("NOTIFY_SOCKET", systemd.path());
    // 200,000 µs is 200 ms, and pings go at half that, every 100 ms.
    ScopedEnv watchdog("WATCHDOG_USEC", "200000");
    // WATCHDOG_PID names this process, so the watchdog applies to it.
    ScopedEnv watchdogPid("WATCHDOG_PID", QByteArray::number(::getpid()));

    TSystemdNotifier notifier;
    EXPECT_EQ(notifier.watchdogPingInterval(), std::chrono::milliseconds(100));
    notifier.ready();
    int machines = 1;
    // The status function is polled every 50 ms. Changing machines later must produce STATUS=2
    // machines.
    notifier.followStatus([&] { return QStringLiteral("%1 machines").arg(machines); }, std::chrono::milliseconds(50));
    // At least three watchdog pings within 5 s show that the repeating timer runs.
    ASSERT_TRUE(SpinUntil([&] { return systemd.messages().count("WATCHDOG=1") >= 3; }, 5'000));
    machines = 2;
    ASSERT_TRUE(SpinUntil([&] { return systemd.messages().contains("STATUS=2 machines"); }));
    notifier.stopping();
    const QStringList messages = systemd.messages();
    EXPECT_EQ(messages.first(), "READY=1");
    EXPECT_EQ(messages.count("STATUS=1 machines"), 1);  // a status is sent again only when it changes
    EXPECT_EQ(messages.last(), "STOPPING=1");
}

TEST(TSystemdNotifier, OutsideSystemdNothingIsSentAndNoWatchdogRuns) {
    // Empty NOTIFY_SOCKET and WATCHDOG_USEC stand for running outside systemd. The interval is
    // then 0, and ready() and stopping() must not fail.
    ScopedEnv socket("NOTIFY_SOCKET", "");
    ScopedEnv watchdog("WATCHDOG_USEC", "");
    TSystemdNotifier notifier;
    EXPECT_EQ(notifier.watchdogPingInterval(), std::chrono::milliseconds(0));
    notifier.ready();
    notifier.stopping();
}
