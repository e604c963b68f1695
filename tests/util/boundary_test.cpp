/*
 * Tests the boundary helpers that keep exceptions from spreading. AtBoundary runs a step and turns
 * anything it throws into one log line, prefixed with the origin and flagged true. Guarded wraps a
 * handler the same way for use as a Qt slot and passes the signal's arguments through.
 */
#include "util/boundary.h"

#include "util/error.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

TEST(Boundary, WhateverAStepRaisesIsLoggedWithItsOriginAndGoesNoFurther) {
    struct Case {
        const char* name;
        std::function<void()> step;
        QString expected;
    };
    const Case cases[] = {
        {"system error", [] { throw MeltrixError("Falhou"); }, "[Origin] Falhou"},
        {"standard error", [] { throw std::runtime_error("bad"); }, "[Origin] bad"},
        {"anything else", [] { throw 42; }, "[Origin] unknown error"},
    };
    for (const Case& c : cases) {
        QStringList lines;
        bool danger = false;
        boundary::AtBoundary(
            "[Origin]", [&](const QString& line, bool flag) { lines << line, danger = flag; }, c.step);
        EXPECT_EQ(lines, QStringList({c.expected})) << c.name;
        // Every failure is reported with the flag set, whatever was thrown.
        EXPECT_TRUE(danger) << c.name;
    }
}

TEST(Boundary, ALogThatFailsToo) {
    // Neither a logger that throws nor an empty logger lets the step's exception out.
    EXPECT_NO_THROW(boundary::AtBoundary(
        "[Origin]", [](const QString&, bool) { throw std::runtime_error("disk full"); },
        [] { throw std::runtime_error("bad"); }));
    EXPECT_NO_THROW(boundary::AtBoundary("[Origin]", {}, [] { throw std::runtime_error("bad"); }));
}

TEST(Boundary, AGuardedSignalHandlerTakesTheSignalsArgumentsOrNone) {
    QStringList lines;
    const TProcRegLog3 log = [&](const QString& line, bool) { lines << line; };
    QTimer timer;
    int ticks = 0;
    // The handler takes no arguments, matching the timer's timeout signal.
    QObject::connect(&timer, &QTimer::timeout, boundary::Guarded("[Tick]", log, [&] {
        ++ticks;
        throw MeltrixError("tick failed");
    }));
    timer.setSingleShot(true);
    // A zero-delay single-shot timer fires on the next processEvents, so the handler runs once and
    // its exception is logged instead of escaping the event loop.
    timer.start(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(lines, QStringList({"[Tick] tick failed"}));

    auto handler = boundary::Guarded(
        "[Message]", log, [&](const QString& topic, const QString& payload) { lines << topic + "=" + payload; });
    // A handler that takes two strings runs normally, so the last line is its own output rather
    // than a log entry.
    handler(QStringLiteral("t"), QStringLiteral("p"));
    EXPECT_EQ(lines.last(), "t=p");
}
