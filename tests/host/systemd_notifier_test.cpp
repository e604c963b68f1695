// The messages systemd would receive, read from a NOTIFY_SOCKET of the test's own.
#include "host/systemd_notifier.h"

#include "support/event_loop.h"
#include "support/scoped_env.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class NotifySocket {
public:
    NotifySocket() {
        FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = FFolder.filePath("notify").toUtf8();
        std::copy(path.begin(), path.end(), address.sun_path);
        FBound = ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        FPath = path;
    }
    ~NotifySocket() { ::close(FFd); }
    bool bound() const { return FBound; }
    const QByteArray& path() const { return FPath; }
    // Every message received so far.
    QStringList messages() {
        char buffer[4096];
        for (ssize_t size; (size = ::recv(FFd, buffer, sizeof buffer, 0)) > 0;)
            FMessages << QString::fromUtf8(buffer, size);
        return FMessages;
    }

private:
    QTemporaryDir FFolder;
    int FFd = -1;
    bool FBound = false;
    QByteArray FPath;
    QStringList FMessages;
};

}  // namespace

TEST(TSystemdNotifier, ReadinessWatchdogPingsAndStatusReachSystemd) {
    NotifySocket systemd;
    ASSERT_TRUE(systemd.bound());
    ScopedEnv socket("NOTIFY_SOCKET", systemd.path());
    ScopedEnv watchdog("WATCHDOG_USEC", "200000");
    ScopedEnv watchdogPid("WATCHDOG_PID", QByteArray::number(::getpid()));

    TSystemdNotifier notifier;
    EXPECT_EQ(notifier.watchdogPingInterval(), std::chrono::milliseconds(100));
    notifier.ready();
    int machines = 1;
    notifier.followStatus([&] { return QStringLiteral("%1 machines").arg(machines); }, std::chrono::milliseconds(50));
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
    ScopedEnv socket("NOTIFY_SOCKET", "");
    ScopedEnv watchdog("WATCHDOG_USEC", "");
    TSystemdNotifier notifier;
    EXPECT_EQ(notifier.watchdogPingInterval(), std::chrono::milliseconds(0));
    notifier.ready();
    notifier.stopping();
}
