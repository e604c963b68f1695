/*
 * Keeps systemd informed through sd_notify. When systemd enables the watchdog, the constructor
 * pings it at half the interval it asks for. followStatus installs a status source, sends its line
 * at once, then polls it on a timer and sends only the lines that changed. stopping halts both
 * timers before announcing the stop.
 */
#include "host/systemd_notifier.h"

#include "util/boundary.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

TSystemdNotifier::TSystemdNotifier(QObject* parent) : QObject(parent) {
    std::uint64_t watchdogUsec = 0;
    if (sd_watchdog_enabled(0, &watchdogUsec) > 0 && watchdogUsec > 0) {
        FPingInterval =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(watchdogUsec / 2));
        // A watchdog under 2 ms rounds to 0 ms, for example 1500 µs halved is 750 µs, so it is
        // raised to 1 ms.
        if (FPingInterval.count() == 0) FPingInterval = std::chrono::milliseconds(1);
        connect(&FWatchdog, &QTimer::timeout, this, [] { notify(QStringLiteral("WATCHDOG=1")); });
        FWatchdog.start(FPingInterval);
    }
    connect(&FStatusTimer, &QTimer::timeout, this,
            boundary::Guarded(QStringLiteral("[TSystemdNotifier.STATUS]"), {}, [this] { sendStatus(); }));
}

void TSystemdNotifier::ready() { notify(QStringLiteral("READY=1")); }

// While the service stops, systemd watches the stop time-out instead of the pings.
void TSystemdNotifier::stopping() {
    FStatusTimer.stop();
    FWatchdog.stop();
    notify(QStringLiteral("STOPPING=1"));
}

void TSystemdNotifier::followStatus(TStatusSource source, std::chrono::milliseconds interval) {
    FStatusSource = std::move(source);
    // Cleared so a new source's first line is sent even when it equals the last one sent.
    FLastStatus.clear();
    sendStatus();
    FStatusTimer.start(interval);
}

void TSystemdNotifier::sendStatus() {
    if (!FStatusSource) return;
    const QString line = FStatusSource();
    if (line == FLastStatus) return;
    FLastStatus = line;
    notify(QStringLiteral("STATUS=") + line);
}

void TSystemdNotifier::notify(const QString& state) { sd_notify(0, state.toUtf8().constData()); }
