#include "pipeline/script/script_run_budget.h"

#include <cstdlib>
#include <ctime>

namespace {

const char* StackPosition() { return static_cast<const char*>(__builtin_frame_address(0)); }

std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

void ScriptRunBudget::start() { FStackBase = StackPosition(); }

void ScriptRunBudget::statementsExceeded(SourcePosition at) const {
    Exceeded(QStringLiteral("Statement budget exceeded: more than %1 statements").arg(FLimits.statementBudget), at);
}

// A run's statements cost from nanoseconds to milliseconds each (long texts, native calls), so
// the statement budget alone lets a run hold its thread for very different times. The time is
// counted from the first check on: what the first few thousand statements take is not.
void ScriptRunBudget::checkCpuTime(SourcePosition at) {
    const std::chrono::nanoseconds now = ThreadCpuTime();
    if (FCpuStart.count() < 0) {
        FCpuStart = now;
        return;
    }
    if (now - FCpuStart > FLimits.cpuBudget) {
        const auto budget = std::chrono::duration<double, std::milli>(FLimits.cpuBudget).count();
        Exceeded(QStringLiteral("Time budget exceeded: more than %1 ms of CPU").arg(budget), at);
    }
}

void ScriptRunBudget::checkStack(SourcePosition at) const {
    if (std::abs(FStackBase - StackPosition()) > FLimits.maxStackBytes)
        Exceeded(QStringLiteral("Script nested too deeply"), at);
}

void ScriptRunBudget::checkCallDepth(int depth, SourcePosition at) const {
    if (depth >= FLimits.maxCallDepth)
        Exceeded(QStringLiteral("Recursion too deep: more than %1 nested calls").arg(FLimits.maxCallDepth), at);
}

void ScriptRunBudget::Exceeded(const QString& description, SourcePosition at) {
    throw ScriptRuntimeError(description, at, ScriptRuntimeError::Cause::LimitExceeded);
}
