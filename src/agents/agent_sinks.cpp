/*
 * Each call is posted to the application object with copies of its arguments, and runs there
 * inside a boundary named for it; with no callback set or no application object yet, the call is
 * dropped.
 */
#include "agents/agent_sinks.h"

#include "util/boundary.h"

#include <QCoreApplication>

TAgentSinks::TAgentSinks(TProcRegLog2 log, TMaquinaStatusChangedProc statusChanged)
    : FLog(std::move(log)), FStatusChanged(std::move(statusChanged)) {}

void TAgentSinks::log(const QString& serial, const QString& message, bool danger) {
    if (!FLog || !QCoreApplication::instance()) return;
    // Posting under the lock keeps lines from concurrent writers queued in the order they took it.
    std::lock_guard lock(FLogGuard);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [sink = FLog, serial, message, danger] {
            boundary::AtBoundary(QStringLiteral("[TDMAgent.RegisterLog]"), {}, [&] { sink(serial, message, danger); });
        },
        Qt::QueuedConnection);
}

void TAgentSinks::statusChanged(const TMaquina& record) {
    if (!FStatusChanged || !QCoreApplication::instance()) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [sink = FStatusChanged, record] {
            boundary::AtBoundary(QStringLiteral("[TDMAgent.ChangedStatus]"), {}, [&] { sink(record); });
        },
        Qt::QueuedConnection);
}
