/*
 * Rejects a call at compile time unless its argument count lies between requiredCount and the
 * parameter count, and every by-reference argument is a writable variable.
 */
#include "pipeline/script/script_tree.h"

void CheckArguments(const Expr& call, const QString& routineName, int requiredCount,
                    const std::vector<bool>& byReference) {
    const auto count = static_cast<qsizetype>(call.arguments.size());
    if (count < requiredCount)
        throw ScriptCompileError(QStringLiteral("Not enough actual parameters in call to '%1'").arg(routineName),
                                 call.at);
    // With requiredCount 1 and flags {false, true}, one or two arguments pass; three throw here,
    // and none throw above.
    if (count > static_cast<qsizetype>(byReference.size()))
        throw ScriptCompileError(QStringLiteral("Too many actual parameters in call to '%1'").arg(routineName),
                                 call.at);
    for (qsizetype i = 0; i < count; ++i) {
        const Expr& argument = *call.arguments[i];
        if (byReference[i] && (argument.kind != ExprKind::Variable || argument.readOnly))
            throw ScriptCompileError(QStringLiteral("Variable required"), argument.at);
    }
}
