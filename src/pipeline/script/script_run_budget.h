#pragma once

#include "pipeline/script/script_error.h"
#include "util/timing.h"

#include <QString>
#include <QtGlobal>

#include <chrono>

// The limits that turn runaway scripts into runtime errors.
struct ScriptLimits {
    qint64 statementBudget = 1'000'000;                               // statements and loop iterations per run
    std::chrono::nanoseconds cpuBudget = Timing::get().scriptRunCpu;  // CPU of the thread per run
    int maxCallDepth = 200;                                           // nested calls of script routines
    qptrdiff maxStackBytes = 2 * 1024 * 1024;                         // machine stack one run may use
};

// What one run may spend: statements, its thread's CPU time, nested calls and machine stack.
// An overrun ends the run with a limit error, which the script itself cannot catch.
class ScriptRunBudget {
public:
    // The CPU clock is a system call, not a cheap read: it is asked once per this many
    // statements, so that a rule's usual run of a few dozen statements never asks it at all.
    static constexpr qint64 StepsPerCpuCheck = 4096;

    explicit ScriptRunBudget(const ScriptLimits& limits) : FLimits(limits) {}

    // At the run's outermost frame: the stack is measured from there.
    void start();
    // Each statement and loop iteration.
    void countStep(SourcePosition at) {
        if (++FSteps > FLimits.statementBudget) statementsExceeded(at);
        if (FSteps % StepsPerCpuCheck == 0) checkCpuTime(at);
    }
    void checkStack(SourcePosition at) const;
    void checkCallDepth(int depth, SourcePosition at) const;

    [[noreturn]] static void Exceeded(const QString& description, SourcePosition at);

private:
    [[noreturn]] void statementsExceeded(SourcePosition at) const;
    void checkCpuTime(SourcePosition at);

    const ScriptLimits FLimits;
    qint64 FSteps = 0;
    std::chrono::nanoseconds FCpuStart{-1};  // the thread's CPU time at the first check; -1: not read yet
    const char* FStackBase = nullptr;
};
