/*
 * Implements ScriptEngine, which holds the script text, its compiled program from the process-wide
 * cache, and the constants and native functions a host defines. Each execute binds every free name
 * of the program to a constant or a function, checking them as a compiler would. It then hands the
 * program and the bindings to a fresh ScriptInterpreter. Constant lookups try host constants, then
 * resolver answers, then built-ins; function lookups try host natives before built-ins.
 */
#include "pipeline/script/script_engine.h"

#include "pipeline/script/script_builtins.h"
#include "pipeline/script/script_cache.h"
#include "pipeline/script/script_error.h"

ScriptEngine::ScriptEngine() = default;
ScriptEngine::~ScriptEngine() = default;

void ScriptEngine::setSource(const QString& source) {
    // The compiled program is kept while the text is unchanged; any other text drops it, so the
    // next execute fetches the new one.
    if (FProgram && source == FSource) return;
    FSource = source;
    FProgram.reset();
}

void ScriptEngine::defineConstant(const QString& name, const ScriptValue& value) {
    const auto found = FConstantSlots.find(name);
    if (found != FConstantSlots.end()) {
        FConstants[found->second] = value;
        return;
    }
    // A new name gets the next index in FConstants; redefining an existing name overwrites its
    // slot in place.
    FConstantSlots.emplace(name, FConstants.size());
    FConstants.push_back(value);
}

void ScriptEngine::clearConstants() {
    FConstantSlots.clear();
    FConstants.clear();
}

void ScriptEngine::defineFunction(NativeFunction function) {
    const QString name = function.name;
    FFunctions.insert_or_assign(name, RegisterFunction(std::move(function)));
}

ScriptValue ScriptEngine::execute() {
    if (!FProgram) FProgram = script_cache::Obtain(FSource);
    // The local shared_ptr keeps the program alive for the whole run.
    const std::shared_ptr<const ScriptProgram> program = FProgram;
    bind(*program);
    // The limits are read at every run: the time bound is one of the timing constants.
    return ScriptInterpreter(*program, FBindings, ScriptLimits{}).run();
}

void ScriptEngine::bind(const ScriptProgram& program) {
    // Resolver answers last for one run. A deque holds them because emplace_back does not move
    // earlier elements, so pointers stored in bindings stay valid.
    FResolved.clear();
    FBindings.assign(program.freeNames.size(), FreeNameBinding{});
    for (size_t index = 0; index < program.freeNames.size(); ++index)
        bindName(program.freeNames[index], FBindings[index]);
}

// Resolves one free name, with the checks a compiler makes: the name exists, is not assigned,
// and every call passes a fitting number of arguments.
void ScriptEngine::bindName(const FreeName& name, FreeNameBinding& binding) const {
    // A constant is sought only when the name is read or assigned. A function is sought for calls,
    // or for a bare read no constant answers, which then needs a function without required
    // parameters. Every assigned free name throws, either as a constant or as undeclared.
    if (name.usedAsValue || name.assignedAt) binding.value = findConstant(name.name);
    if (!name.calls.empty() || (name.usedAsValue && binding.value == nullptr))
        binding.function = findFunction(name.name);
    if (name.assignedAt) {
        const QString description = binding.value != nullptr ? QStringLiteral("Cannot assign to a constant: '%1'")
                                                             : QStringLiteral("Undeclared identifier: '%1'");
        throw ScriptCompileError(description.arg(name.name), *name.assignedAt);
    }
    if (name.usedAsValue && binding.value == nullptr) {
        if (binding.function == nullptr)
            throw ScriptCompileError(QStringLiteral("Undeclared identifier: '%1'").arg(name.name), name.firstUse);
        if (binding.function->requiredCount() > 0)
            throw ScriptCompileError(QStringLiteral("Not enough actual parameters in call to '%1'").arg(name.name),
                                     name.firstUse);
    }
    if (name.calls.empty()) return;
    if (binding.function == nullptr)
        throw ScriptCompileError(QStringLiteral("Unknown function: '%1'").arg(name.name), name.calls.front()->at);
    for (const Expr* call : name.calls)
        CheckArguments(*call, name.name, binding.function->requiredCount(), binding.function->byReference);
}

const ScriptValue* ScriptEngine::findConstant(const QString& name) const {
    const auto found = FConstantSlots.find(name);
    if (found != FConstantSlots.end()) return &FConstants[found->second];
    // The resolver is asked only for names the host has not defined, and at most once per free
    // name per run, because bind visits each name once.
    if (FResolver) {
        if (std::optional<ScriptValue> resolved = FResolver(name)) return &FResolved.emplace_back(std::move(*resolved));
    }
    const auto builtin = BuiltinConstants().find(name);
    return builtin != BuiltinConstants().end() ? &builtin->second : nullptr;
}

const RegisteredFunction* ScriptEngine::findFunction(const QString& name) const {
    const auto found = FFunctions.find(name);
    if (found != FFunctions.end()) return &found->second;
    const auto builtin = BuiltinFunctions().find(name);
    return builtin != BuiltinFunctions().end() ? &builtin->second : nullptr;
}
