/*
 * Runs a parsed ScriptProgram by walking its statement and expression trees. run creates the
 * global slots, evaluates their initializers and executes the main list. Statements return a Flow
 * value that loops and lists pass upward instead of using exceptions. Every statement and
 * expression goes through execute or evaluate, which charge the ScriptLimits budget and turn
 * position-less ScriptValueErrors into ScriptRuntimeErrors. Routine calls push a Frame whose slot
 * 0 is Result; free names reach constants or native functions through the engine's bindings.
 */
#include "pipeline/script/script_interpreter.h"

#include "pipeline/script/script_error.h"
#include "pipeline/script/script_operators.h"
#include "util/error.h"

namespace {

using namespace script_operators;

// Starting value of a slot of a declared type; Variant gets an empty ScriptValue.
ScriptValue DefaultValue(ScriptType type) {
    switch (type) {
        case ScriptType::Integer: return ScriptValue::Integer(0);
        case ScriptType::Double: return ScriptValue::Double(0);
        case ScriptType::String: return ScriptValue::String(QString());
        case ScriptType::Boolean: return ScriptValue::Boolean(false);
        case ScriptType::Variant: break;
    }
    return {};
}

}  // namespace

ScriptInterpreter::ScriptInterpreter(const ScriptProgram& program, const std::vector<FreeNameBinding>& bindings,
                                     const ScriptLimits& limits)
    : FProgram(program), FBindings(bindings), FBudget(limits) {}

ScriptValue ScriptInterpreter::run() {
    FBudget.start();
    // Every global gets its default before any initializer runs, so an initializer may read
    // another global; a global declared later still holds its default at that point.
    FGlobals.reserve(FProgram.globals.size());
    for (const VariableDecl& global : FProgram.globals) FGlobals.push_back(DefaultValue(global.type));
    for (size_t slot = 0; slot < FProgram.globals.size(); ++slot) {
        const VariableDecl& global = FProgram.globals[slot];
        if (!global.initializer) continue;
        const ScriptValue value = evaluate(*global.initializer);
        try {
            FGlobals[slot] = ConvertTo(value, global.type);
        } catch (const ScriptValueError& error) {
            throw ScriptRuntimeError(error, global.at);
        }
    }
    executeList(FProgram.main);
    // Global slot 0 holds Result, which is what the run returns.
    return FGlobals.front();
}

// ---- statements ----

ScriptInterpreter::Flow ScriptInterpreter::execute(const Stmt& statement) {
    // Each statement charges one step before it runs, and value errors from its own operations are
    // reported at the statement's position.
    FBudget.countStep(statement.at);
    try {
        return dispatch(statement);
    } catch (const ScriptValueError& error) {
        throw ScriptRuntimeError(error, statement.at);
    }
}

ScriptInterpreter::Flow ScriptInterpreter::dispatch(const Stmt& statement) {
    switch (statement.kind) {
        case StmtKind::Empty: return Flow::Normal;
        case StmtKind::Assign: assign(statement.target, evaluate(*statement.value)); return Flow::Normal;
        case StmtKind::Call: evaluate(*statement.value); return Flow::Normal;
        case StmtKind::If: return executeIf(statement);
        case StmtKind::Case: return executeCase(statement);
        case StmtKind::While: return executeWhile(statement);
        case StmtKind::Repeat: return executeRepeat(statement);
        case StmtKind::For: return executeFor(statement);
        case StmtKind::Block: return executeList(statement.statements);
        case StmtKind::Exit: return executeExit(statement);
        case StmtKind::Break: return Flow::Break;
        case StmtKind::Continue: return Flow::Continue;
        case StmtKind::TryExcept: return executeTryExcept(statement);
        case StmtKind::TryFinally: return executeTryFinally(statement);
    }
    return Flow::Normal;
}

ScriptInterpreter::Flow ScriptInterpreter::executeList(const StmtList& statements) {
    for (const StmtPtr& statement : statements) {
        const Flow flow = execute(*statement);
        // Any flow other than Normal stops the list and goes to the enclosing construct: Break and
        // Continue to the loop, Exit up to the routine or the run.
        if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
}

ScriptInterpreter::Flow ScriptInterpreter::executeIf(const Stmt& statement) {
    if (condition(*statement.value)) return execute(*statement.body);
    return statement.otherwise ? execute(*statement.otherwise) : Flow::Normal;
}

ScriptInterpreter::Flow ScriptInterpreter::executeCase(const Stmt& statement) {
    const ScriptValue selector = evaluate(*statement.value);
    for (const CaseBranch& branch : statement.branches)
        if (matches(selector, branch.labels)) return execute(*branch.body);
    return executeList(statement.statements);
}

ScriptInterpreter::Flow ScriptInterpreter::executeWhile(const Stmt& statement) {
    // Continue needs no handling here: the body just ends and the condition is tested again.
    while (condition(*statement.value)) {
        const Flow flow = execute(*statement.body);
        if (flow == Flow::Break) break;
        if (flow == Flow::Exit) return flow;
    }
    return Flow::Normal;
}

ScriptInterpreter::Flow ScriptInterpreter::executeRepeat(const Stmt& statement) {
    // The body runs at least once, and a true until condition ends the loop.
    do {
        const Flow flow = executeList(statement.statements);
        if (flow == Flow::Break) break;
        if (flow == Flow::Exit) return flow;
    } while (!condition(*statement.value));
    return Flow::Normal;
}

ScriptInterpreter::Flow ScriptInterpreter::executeFor(const Stmt& statement) {
    const qint64 start = ToInteger(evaluate(*statement.value));
    const qint64 limit = ToInteger(evaluate(*statement.limit));
    // Both bounds are evaluated once, before the loop. Example: for i := 1 to 3 assigns 1, 2 and 3
    // and stops after the body sees 3; for i := 3 to 1 runs zero times.
    if (statement.downto ? start < limit : start > limit) return Flow::Normal;
    // The counter moves toward the limit and stops on it, so it never overflows.
    for (qint64 counter = start;; counter += statement.downto ? -1 : 1) {
        assign(statement.target, ScriptValue::Integer(counter));
        const Flow flow = execute(*statement.body);
        if (flow == Flow::Break) break;
        if (flow == Flow::Exit) return flow;
        // The limit is checked after the body and before stepping, so Continue on the last value
        // also ends the loop.
        if (counter == limit) break;
    }
    return Flow::Normal;
}

ScriptInterpreter::Flow ScriptInterpreter::executeTryExcept(const Stmt& statement) {
    try {
        return executeList(statement.statements);
    } catch (const ScriptRuntimeError& error) {
        // Only runtime errors that are not limit failures run the handler. execute has already
        // wrapped value errors, so they arrive here as ScriptRuntimeErrors.
        if (error.limitExceeded()) throw;
    }
    return executeList(statement.handler);
}

ScriptInterpreter::Flow ScriptInterpreter::executeTryFinally(const Stmt& statement) {
    Flow flow = Flow::Normal;
    try {
        flow = executeList(statement.statements);
    } catch (...) {
        // On any exception the handler runs and the same exception continues. On a normal end, a
        // flow other than Normal from the handler, such as Exit, replaces the body's flow.
        executeList(statement.handler);
        throw;
    }
    const Flow after = executeList(statement.handler);
    return after != Flow::Normal ? after : flow;
}

ScriptInterpreter::Flow ScriptInterpreter::executeExit(const Stmt& statement) {
    // Exit(value) sets Result: local slot 0 inside a routine, global slot 0 at top level.
    if (statement.value) assign(VariableRef{FFrame != nullptr, 0}, evaluate(*statement.value));
    return Flow::Exit;
}

// ---- expressions ----

ScriptValue ScriptInterpreter::evaluate(const Expr& expression) {
    // The innermost evaluate converts a ScriptValueError first, and ScriptRuntimeError is not a
    // ScriptValueError, so the reported position is that of the deepest failing node.
    FBudget.checkStack(expression.at);
    try {
        return evaluateNode(expression);
    } catch (const ScriptValueError& error) {
        throw ScriptRuntimeError(error, expression.at);
    }
}

ScriptValue ScriptInterpreter::evaluateNode(const Expr& expression) {
    switch (expression.kind) {
        case ExprKind::Literal: return expression.literal;
        case ExprKind::Variable: return *resolve(expression.variable).slot;
        case ExprKind::FreeValue: {
            const FreeNameBinding& binding = FBindings[static_cast<size_t>(expression.freeName)];
            // A bare free name is either a constant or a call to a native without arguments, which
            // bindName has already checked.
            return binding.value != nullptr ? *binding.value : callNative(*binding.function, expression);
        }
        case ExprKind::Call:
            // A non-negative routine index selects a script routine; otherwise the name's binding
            // supplies the native.
            if (expression.routine >= 0)
                return callRoutine(FProgram.routines[static_cast<size_t>(expression.routine)], expression);
            return callNative(*FBindings[static_cast<size_t>(expression.freeName)].function, expression);
        case ExprKind::Negate: return Negate(evaluate(*expression.left));
        case ExprKind::Not: return Not(evaluate(*expression.left));
        case ExprKind::Binary:
            if (expression.op == BinaryOperator::And || expression.op == BinaryOperator::Or)
                return evaluateLogical(expression);
            return evaluateBinary(expression);
        case ExprKind::Index: return evaluateIndex(expression);
        case ExprKind::InSet: return ScriptValue::Boolean(matches(evaluate(*expression.left), expression.elements));
        case ExprKind::SetLiteral: return evaluateSetMask(expression);
    }
    return {};
}

ScriptValue ScriptInterpreter::evaluateBinary(const Expr& expression) {
    const ScriptValue left = evaluate(*expression.left);  // left first, as written
    const ScriptValue right = evaluate(*expression.right);
    return Apply(expression.op, left, right);
}

// Booleans short-circuit; integers combine bit by bit.
ScriptValue ScriptInterpreter::evaluateLogical(const Expr& expression) {
    // Example: False and X returns False without evaluating X, and True or X returns True. For
    // True and Null the Null is returned. An integer left side evaluates both sides and combines
    // their bits through Apply.
    const ScriptValue left = evaluate(*expression.left);
    if (!IsBooleanLike(left)) {
        const ScriptValue right = evaluate(*expression.right);
        return Apply(expression.op, left, right);
    }
    const bool isAnd = expression.op == BinaryOperator::And;
    if (ToBoolean(left) != isAnd) return ScriptValue::Boolean(!isAnd);
    const ScriptValue right = evaluate(*expression.right);
    if (right.isNull()) return right;
    return ScriptValue::Boolean(ToBoolean(right));
}

ScriptValue ScriptInterpreter::evaluateIndex(const Expr& expression) {
    const QString text = ToText(evaluate(*expression.left));
    const qint64 index = ToInteger(evaluate(*expression.right));
    // The index is 1-based, and the result is a one-character string.
    if (index < 1 || index > text.size()) throw ScriptValueError(QStringLiteral("String index out of range"));
    return ScriptValue::String(text.mid(index - 1, 1));
}

ScriptValue ScriptInterpreter::evaluateSetMask(const Expr& expression) {
    qint64 mask = 0;
    for (const SetElement& element : expression.elements) {
        const qint64 low = ToInteger(evaluate(*element.low));
        const qint64 high = element.high ? ToInteger(evaluate(*element.high)) : low;
        if (low < 0 || high > 63) throw ScriptValueError(QStringLiteral("Set element out of range (0..63)"));
        // Example: [1, 3..4] sets bits 1, 3 and 4, giving 2 + 8 + 16 = 26; a range whose low end
        // is above its high end adds no bits.
        for (qint64 bit = low; bit <= high; ++bit) mask |= qint64{1} << bit;
    }
    return ScriptValue::Integer(mask);
}

bool ScriptInterpreter::matches(const ScriptValue& value, const std::vector<SetElement>& elements) {
    // Elements are evaluated only as the search reaches them, and it stops at the first match; a
    // range matches inclusively at both ends by Compare.
    for (const SetElement& element : elements) {
        const ScriptValue low = evaluate(*element.low);
        if (!element.high) {
            if (Equal(value, low)) return true;
        } else if (Compare(value, low) >= 0 && Compare(value, evaluate(*element.high)) <= 0) {
            return true;
        }
    }
    return false;
}

bool ScriptInterpreter::condition(const Expr& expression) {
    const ScriptValue value = evaluate(expression);
    try {
        return ToBoolean(value);
    } catch (const ScriptValueError& error) {
        throw ScriptRuntimeError(error, expression.at);
    }
}

// ---- calls ----

ScriptValue ScriptInterpreter::callRoutine(const Routine& routine, const Expr& call) {
    // The depth is checked before the frame is built. The guard is created only after the
    // arguments are bound, so a failing argument never decrements a depth it did not raise.
    FBudget.checkCallDepth(FCallDepth, call.at);
    Frame frame;
    frame.routine = &routine;
    bindArguments(routine, call, frame);

    // Restores the caller's frame however the routine ends.
    struct ActiveFrame {
        ScriptInterpreter& interpreter;
        Frame* caller;
        ~ActiveFrame() {
            interpreter.FFrame = caller;
            // Also undoes the depth increment made just after the guard is set up.
            --interpreter.FCallDepth;
        }
    } active{*this, FFrame};
    ++FCallDepth;
    FFrame = &frame;
    // Locals are initialized with the routine's frame active, so their initializers can read the
    // parameters.
    initializeLocals(routine, frame);
    executeList(routine.body);
    // The returned Flow is dropped here, so Exit ends only this routine. A function returns slot 0
    // and a procedure an empty value.
    return routine.isFunction ? frame.values.front() : ScriptValue();
}

// Arguments are evaluated in the caller's frame, before the routine's frame becomes active.
void ScriptInterpreter::bindArguments(const Routine& routine, const Expr& call, Frame& frame) {
    // Slot layout: 0 is Result, 1 to n are the parameters, then the locals. References stay null
    // except for by-reference parameters.
    frame.values.resize(routine.slotTypes.size());
    frame.references.resize(routine.slotTypes.size());
    frame.values.front() = DefaultValue(routine.slotTypes.front());
    for (size_t index = 0; index < routine.parameters.size(); ++index) {
        const Parameter& parameter = routine.parameters[index];
        const size_t slot = index + 1;
        // A missing trailing argument takes the parameter's default expression, evaluated here in
        // the caller's frame.
        if (index >= call.arguments.size()) {
            frame.values[slot] = ConvertTo(evaluate(*parameter.defaultValue), parameter.type);
        } else if (parameter.byReference) {
            // A by-reference argument aliases the caller's variable slot, found while the caller's
            // frame is still current.
            frame.references[slot] = resolve(call.arguments[index]->variable);
        } else {
            frame.values[slot] = ConvertTo(evaluate(*call.arguments[index]), parameter.type);
        }
    }
}

void ScriptInterpreter::initializeLocals(const Routine& routine, Frame& frame) {
    const size_t first = routine.parameters.size() + 1;
    for (size_t index = 0; index < routine.locals.size(); ++index) {
        const VariableDecl& local = routine.locals[index];
        frame.values[first + index] =
            local.initializer ? ConvertTo(evaluate(*local.initializer), local.type) : DefaultValue(local.type);
    }
}

ScriptValue ScriptInterpreter::callNative(const RegisteredFunction& function, const Expr& call) {
    const size_t count = call.arguments.size();
    std::vector<ScriptValue> values;
    values.reserve(count);
    std::vector<ValueRef> references(count);
    for (size_t index = 0; index < count; ++index) {
        const Expr& argument = *call.arguments[index];
        // A by-reference argument passes both its current value and a reference the native can
        // write through setReference; indexes beyond byReference count as by value.
        if (index < function.byReference.size() && function.byReference[index]) {
            references[index] = resolve(argument.variable);
            values.push_back(*references[index].slot);
        } else {
            values.push_back(evaluate(argument));
        }
    }
    try {
        return function.function.procedure(NativeCall(values, references));
    } catch (const ScriptError&) {
        throw;
    } catch (const ScriptValueError&) {
        throw;
    } catch (const MeltrixError& error) {
        throw ScriptValueError(error.message());
    } catch (const std::exception& error) {
        throw ScriptValueError(QStringLiteral("%1: %2").arg(function.function.name, ErrorMessage(error)));
    }
}

// ---- variables and limits ----

ValueRef ScriptInterpreter::resolve(const VariableRef& variable) {
    const auto slot = static_cast<size_t>(variable.slot);
    // Globals resolve to their FGlobals slot with the declared type. Locals use the by-reference
    // alias when one is bound, and otherwise the frame's own slot.
    if (!variable.local) return ValueRef{&FGlobals[slot], FProgram.globals[slot].type};
    const ValueRef& reference = FFrame->references[slot];
    if (reference.slot != nullptr) return reference;
    return ValueRef{&FFrame->values[slot], FFrame->routine->slotTypes[slot]};
}

void ScriptInterpreter::assign(const VariableRef& variable, const ScriptValue& value) {
    // Every assignment converts to the target's declared type, so a typed variable keeps its type
    // and a failed conversion raises a value error.
    const ValueRef target = resolve(variable);
    *target.slot = ConvertTo(value, target.type);
}
