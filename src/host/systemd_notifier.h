#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

// Tells systemd how the service is doing (sd_notify): "READY=1" once the installation is
// loaded, "WATCHDOG=1" from the main event loop at half the interval systemd asks for (a
// frozen main thread then misses its pings and is restarted), a one-line "STATUS=" kept
// current, and "STOPPING=1". Outside systemd (no NOTIFY_SOCKET) every call does nothing.
// Main thread only.
class TSystemdNotifier : public QObject {
    Q_OBJECT

public:
    using TStatusSource = std::function<QString()>;

    explicit TSystemdNotifier(QObject* parent = nullptr);

    void ready();
    void stopping();
    // Sends the source's line now and then every interval while it changes.
    void followStatus(TStatusSource source, std::chrono::milliseconds interval);

    // The interval between pings; zero when systemd asks for none.
    std::chrono::milliseconds watchdogPingInterval() const { return FPingInterval; }

private:
    static void notify(const QString& state);
    void sendStatus();

    std::chrono::milliseconds FPingInterval{0};
    QTimer FWatchdog;
    QTimer FStatusTimer;
    TStatusSource FStatusSource;
    QString FLastStatus;
};
