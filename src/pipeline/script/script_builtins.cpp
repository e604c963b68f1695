/*
 * Implements the script's built-in native functions and constants. Each function reads its
 * arguments through NativeCall, which converts them on demand, and returns a new ScriptValue. Inc
 * and Dec instead write back through a by-reference argument. MakeFunctions pairs every
 * implementation with its name, argument counts and parameter text and registers each through
 * RegisterFunction; BuiltinFunctions keeps the result in a function-local static built on first
 * use. BuiltinConstants supplies MaxInt and the flag ordinals StringReplace tests, and the engine
 * consults both maps only after its own definitions.
 */
#include "pipeline/script/script_builtins.h"

#include "pipeline/script/script_error.h"
#include "pipeline/script/script_operators.h"
#include "util/clock.h"
#include "util/format_settings.h"
#include "util/text.h"

#include <QDateTime>

#include <cmath>
#include <limits>

namespace {

using namespace script_operators;

// Ordinals of StringReplace's flags; a set constructor [rfReplaceAll, rfIgnoreCase] gives
// the bit mask.
constexpr qint64 kReplaceAll = 0;
constexpr qint64 kIgnoreCase = 1;

constexpr double kMillisecondsPerDay = 86400000.0;

ScriptValue Text(QString value) { return ScriptValue::String(std::move(value)); }

ScriptValue IntToStr(const NativeCall& call) { return Text(QString::number(call.argumentAsInteger(0))); }

// A text TryStrToInteger rejects raises ScriptValueError with the text quoted; the interpreter
// later attaches the position of the calling expression.
qint64 ParseInteger(const QString& text) {
    qint64 value = 0;
    if (!format_settings::TryStrToInteger(text, 64, value))
        throw ScriptValueError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

ScriptValue StrToInt(const NativeCall& call) { return ScriptValue::Integer(ParseInteger(call.argumentAsText(0))); }

// Unlike StrToInt, a text that fails to parse gives the second argument as an integer instead of
// an error.
ScriptValue StrToIntDef(const NativeCall& call) {
    qint64 value = 0;
    if (format_settings::TryStrToInteger(call.argumentAsText(0), 64, value)) return ScriptValue::Integer(value);
    return ScriptValue::Integer(call.argumentAsInteger(1));
}

ScriptValue FloatToStr(const NativeCall& call) { return Text(format_settings::FloatToStr(call.argumentAsDouble(0))); }

ScriptValue StrToFloat(const NativeCall& call) {
    const QString text = call.argumentAsText(0);
    double value = 0;
    if (!format_settings::TryStrToFloat(text, value))
        throw ScriptValueError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return ScriptValue::Double(value);
}

// Same fallback rule as StrToIntDef, with the default read as a double.
ScriptValue StrToFloatDef(const NativeCall& call) {
    double value = 0;
    if (format_settings::TryStrToFloat(call.argumentAsText(0), value)) return ScriptValue::Double(value);
    return ScriptValue::Double(call.argumentAsDouble(1));
}

// Copy(S, Index [, Count]): 1-based; an index below 1 counts as 1, past the end gives "".
ScriptValue Copy(const NativeCall& call) {
    // Example: Copy('abcdef', 0, 3) clamps the index to 1 and gives 'abc'; Copy('abc', 2) takes
    // the count from the text length and gives 'bc'; a Count of 0 or less gives an empty string.
    const QString text = call.argumentAsText(0);
    const qint64 index = std::max<qint64>(call.argumentAsInteger(1), 1);
    const qint64 count = call.count() > 2 ? call.argumentAsInteger(2) : text.size();
    if (index > text.size() || count <= 0) return Text(QString());
    // mid stops at the end of the text, so only the index decides where copying starts.
    return Text(text.mid(index - 1, std::min<qint64>(count, text.size())));
}

// Pos(Substr, S [, Offset]): 1-based position, 0 when absent or Substr is empty.
ScriptValue Pos(const NativeCall& call) {
    // Example: Pos('c', 'abcabc', 4) searches from index 3 and returns 6; with no match indexOf
    // returns -1, which the + 1 turns into 0.
    const QString part = call.argumentAsText(0);
    const QString text = call.argumentAsText(1);
    const qint64 offset = call.count() > 2 ? call.argumentAsInteger(2) : 1;
    if (part.isEmpty() || offset < 1 || offset > text.size()) return ScriptValue::Integer(0);
    return ScriptValue::Integer(text.indexOf(part, offset - 1) + 1);
}

ScriptValue Length(const NativeCall& call) { return ScriptValue::Integer(call.argumentAsText(0).size()); }

ScriptValue UpperCase(const NativeCall& call) { return Text(call.argumentAsText(0).toUpper()); }
ScriptValue LowerCase(const NativeCall& call) { return Text(call.argumentAsText(0).toLower()); }
ScriptValue Trim(const NativeCall& call) { return Text(text::Trim(call.argumentAsText(0))); }

// StringReplace(S, Old, New, Flags), Flags a set of rfReplaceAll and rfIgnoreCase.
ScriptValue StringReplace(const NativeCall& call) {
    // Flags is a bit mask: [rfReplaceAll, rfIgnoreCase] sets bits 0 and 1, value 3; bit 1 alone
    // ignores case but replaces only the first match.
    QString text = call.argumentAsText(0);
    const QString from = call.argumentAsText(1);
    const QString to = call.argumentAsText(2);
    const qint64 flags = call.argumentAsInteger(3);
    const Qt::CaseSensitivity sensitivity =
        (flags & (qint64{1} << kIgnoreCase)) != 0 ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // An empty Old pattern returns the text unchanged instead of matching at every position.
    if (from.isEmpty()) return Text(text);
    if ((flags & (qint64{1} << kReplaceAll)) == 0) {
        const qsizetype at = text.indexOf(from, 0, sensitivity);
        if (at < 0) return Text(text);
        return Text(Concatenate(Concatenate(text.left(at), to), text.mid(at + from.size())));
    }
    // Before replacing all, the final length is predicted from the match count: replacing 'a' by
    // 'bb' in 'aaa' adds 3 * (2 - 1) = 3 units, giving 6. A result above kMaxStringLength raises a
    // limit error, which try/except cannot catch.
    const qint64 growth = static_cast<qint64>(text.count(from, sensitivity)) * (to.size() - from.size());
    if (text.size() + growth > kMaxStringLength)
        throw ScriptValueError(QStringLiteral("String too long"), ScriptRuntimeError::Cause::LimitExceeded);
    return Text(text.replace(from, to, sensitivity));
}

ScriptValue Round(const NativeCall& call) {
    const ScriptValue& value = call.argument(0);
    // An Integer argument is returned as is; any other value is converted to a double and rounded
    // by RoundToInteger.
    if (value.kind() == ScriptValue::Kind::Integer) return value;
    return ScriptValue::Integer(RoundToInteger(call.argumentAsDouble(0)));
}

ScriptValue Trunc(const NativeCall& call) {
    const ScriptValue& value = call.argument(0);
    if (value.kind() == ScriptValue::Kind::Integer) return value;
    return ScriptValue::Integer(TruncToInteger(call.argumentAsDouble(0)));
}

ScriptValue Abs(const NativeCall& call) {
    const ScriptValue& value = call.argument(0);
    // Integers keep their kind and are negated through the script's Negate operator when below
    // zero; other values become a double.
    if (value.kind() == ScriptValue::Kind::Integer) return value.asInteger() < 0 ? Negate(value) : value;
    return ScriptValue::Double(std::fabs(call.argumentAsDouble(0)));
}

ScriptValue Now(const NativeCall&) {
    const QDateTime now = Clock::now();
    // The result counts days: whole days since the epoch date plus the elapsed fraction of the
    // current day, so noon adds 43200000 / 86400000 = 0.5.
    const double days = static_cast<double>(QDate(1899, 12, 30).daysTo(now.date())) +
                        now.time().msecsSinceStartOfDay() / kMillisecondsPerDay;
    return ScriptValue::DateTime(days);
}

ScriptValue FormatFloat(const NativeCall& call) {
    return Text(format_settings::FormatFloat(call.argumentAsText(0), call.argumentAsDouble(1)));
}

ScriptValue VarIsNull(const NativeCall& call) { return ScriptValue::Boolean(call.argument(0).isNull()); }

ScriptValue VarToStr(const NativeCall& call) { return Text(call.argumentAsText(0)); }

ScriptValue Chr(const NativeCall& call) {
    const qint64 code = call.argumentAsInteger(0);
    // Codes are limited to one UTF-16 code unit, 0 to 0xFFFF, and the result is a one-character
    // string.
    if (code < 0 || code > 0xFFFF) throw ScriptValueError(QStringLiteral("Character code out of range"));
    return Text(QString(QChar(static_cast<char16_t>(code))));
}

ScriptValue Ord(const NativeCall& call) {
    const ScriptValue& value = call.argument(0);
    // Booleans give 0 or 1 and integers pass through. A string of exactly one code unit gives that
    // unit's value. Every other value, longer strings included, raises 'Ordinal type required'.
    switch (value.kind()) {
        case ScriptValue::Kind::Boolean: return ScriptValue::Integer(value.asBoolean() ? 1 : 0);
        case ScriptValue::Kind::Integer: return value;
        case ScriptValue::Kind::String:
            if (value.asString().size() == 1) return ScriptValue::Integer(value.asString().at(0).unicode());
            break;
        default: break;
    }
    throw ScriptValueError(QStringLiteral("Ordinal type required"));
}

ScriptValue Step(const NativeCall& call, BinaryOperator op) {
    // Shared by Inc and Dec. The amount is 1 when the optional second argument is absent. The
    // result goes to argument 0 through setReference, which converts it to the variable's type.
    // The call itself returns an empty value.
    const ScriptValue amount = call.count() > 1 ? call.argument(1) : ScriptValue::Integer(1);
    call.setReference(0, Apply(op, call.argument(0), amount));
    return {};
}

ScriptValue Inc(const NativeCall& call) { return Step(call, BinaryOperator::Add); }
ScriptValue Dec(const NativeCall& call) { return Step(call, BinaryOperator::Subtract); }

NameMap<RegisteredFunction> MakeFunctions() {
    // Each entry gives the name, the total and optional argument counts, the parameter text those
    // counts must match, and the implementation. RegisterFunction throws if they disagree, so a
    // bad entry fails when BuiltinFunctions is first called.
    const NativeFunction definitions[] = {
        {"IntToStr", 1, 0, "Value: Int64", IntToStr},
        {"StrToInt", 1, 0, "const S: string", StrToInt},
        {"StrToIntDef", 2, 0, "const S: string; Default: Int64", StrToIntDef},
        {"FloatToStr", 1, 0, "Value: Double", FloatToStr},
        {"StrToFloat", 1, 0, "const S: string", StrToFloat},
        {"StrToFloatDef", 2, 0, "const S: string; const Default: Double", StrToFloatDef},
        {"Copy", 3, 1, "const S: string; Index: Integer; Count: Integer = MaxInt", Copy},
        {"Pos", 3, 1, "const SubStr, S: string; Offset: Integer = 1", Pos},
        {"Length", 1, 0, "const S: string", Length},
        {"UpperCase", 1, 0, "const S: string", UpperCase},
        {"LowerCase", 1, 0, "const S: string", LowerCase},
        {"Trim", 1, 0, "const S: string", Trim},
        {"StringReplace", 4, 0, "const S, OldPattern, NewPattern: string; Flags: Integer", StringReplace},
        {"Round", 1, 0, "X: Double", Round},
        {"Trunc", 1, 0, "X: Double", Trunc},
        {"Abs", 1, 0, "X: Variant", Abs},
        {"Now", 0, 0, "", Now},
        {"FormatFloat", 2, 0, "const Format: string; Value: Double", FormatFloat},
        {"VarIsNull", 1, 0, "const V: Variant", VarIsNull},
        {"VarToStr", 1, 0, "const V: Variant", VarToStr},
        {"Chr", 1, 0, "X: Integer", Chr},
        {"Ord", 1, 0, "X: Variant", Ord},
        {"Inc", 2, 1, "var X: Variant; N: Integer = 1", Inc},
        {"Dec", 2, 1, "var X: Variant; N: Integer = 1", Dec},
    };
    NameMap<RegisteredFunction> functions;
    for (const NativeFunction& definition : definitions)
        functions.emplace(definition.name, RegisterFunction(definition));
    return functions;
}

}  // namespace

const NameMap<RegisteredFunction>& BuiltinFunctions() {
    // Built on the first call; the language initializes a function-local static only once, even
    // under concurrent first calls.
    static const NameMap<RegisteredFunction> functions = MakeFunctions();
    return functions;
}

const NameMap<ScriptValue>& BuiltinConstants() {
    // rfReplaceAll and rfIgnoreCase are bit ordinals, not masks, so scripts combine them with a
    // set constructor, as StringReplace expects.
    static const NameMap<ScriptValue> constants{
        {QStringLiteral("rfReplaceAll"), ScriptValue::Integer(kReplaceAll)},
        {QStringLiteral("rfIgnoreCase"), ScriptValue::Integer(kIgnoreCase)},
        {QStringLiteral("MaxInt"), ScriptValue::Integer(std::numeric_limits<qint32>::max())},
    };
    return constants;
}
