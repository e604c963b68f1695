#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>

// How late the event loop runs a timer it was asked to run every Period: the wait a machine's
// line or a command has on top of its own work. Kept as a histogram for the metrics. Main
// thread only.
class TEventLoopLag : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds Period{100};
    static constexpr std::array<double, 10> UpperBounds{0.001, 0.0025, 0.005, 0.01, 0.025,
                                                        0.05,  0.1,    0.25,  0.5,  1.0};  // seconds

    explicit TEventLoopLag(QObject* parent = nullptr);

    // Counts per upper bound, each holding the smaller ones too.
    std::array<quint64, UpperBounds.size()> cumulativeCounts() const;
    quint64 count() const { return FCount; }
    double sumSeconds() const { return FSumSeconds; }
    // Takes one lateness, as the timer does; public for the tests.
    void record(double seconds);

private:
    void tick();

    QTimer FTimer;
    QElapsedTimer FSinceLastTick;
    std::array<quint64, UpperBounds.size()> FCounts{};
    quint64 FCount = 0;
    double FSumSeconds = 0;
};
