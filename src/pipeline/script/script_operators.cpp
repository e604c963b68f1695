/*
 * Implements the script's operators and conversions over ScriptValue. Apply handles comparisons
 * first, then lets a Null operand produce Null, joins two texts, and sends logical operators to
 * Logical and the rest to Arithmetic. Arithmetic turns texts into numbers through format_settings
 * in NumberOf, keeps Integer math in qint64 with overflow checks, and moves to Double once an
 * operand is not an Integer. Every failure throws ScriptValueError; an over-long text in
 * Concatenate also marks the cause as LimitExceeded.
 */
#include "pipeline/script/script_operators.h"

#include "pipeline/script/script_error.h"
#include "util/format_settings.h"

#include <cmath>

namespace script_operators {

namespace {

using Kind = ScriptValue::Kind;

[[noreturn]] void CannotConvert(const ScriptValue& value, const QString& target) {
    throw ScriptValueError(
        QStringLiteral("Could not convert variant of type (%1) into type (%2)").arg(KindName(value.kind()), target));
}

[[noreturn]] void DivisionByZero() { throw ScriptValueError(QStringLiteral("Division by zero")); }

[[noreturn]] void IntegerOverflow() { throw ScriptValueError(QStringLiteral("Integer overflow")); }

// Relies on the enum order: every BinaryOperator from Equal onward is a comparison.
bool IsComparison(BinaryOperator op) { return op >= BinaryOperator::Equal; }

bool IsLogical(BinaryOperator op) {
    return op == BinaryOperator::And || op == BinaryOperator::Or || op == BinaryOperator::Xor;
}

// An Integer, Double or DateTime for arithmetic; texts convert, other kinds raise.
ScriptValue NumberOf(const ScriptValue& value) {
    // Integer parsing is tried first, so "12" gives Integer 12 and "1.5" gives Double 1.5.
    // Boolean, Null and unparsable text raise.
    if (value.isNumber()) return value;
    if (value.kind() == Kind::String) {
        qint64 integer = 0;
        if (format_settings::TryStrToInteger(value.asString(), 64, integer)) return ScriptValue::Integer(integer);
        double real = 0;
        if (format_settings::TryStrToFloat(value.asString(), real)) return ScriptValue::Double(real);
    }
    CannotConvert(value, TypeName(ScriptType::Double));
}

// Precondition: the value is already a number; a DateTime is read through asDouble.
double DoubleOf(const ScriptValue& number) {
    return number.kind() == Kind::Integer ? static_cast<double>(number.asInteger()) : number.asDouble();
}

// A Double is rounded rather than truncated, e.g. 7 div 2.6 uses 3.
qint64 IntegerOperand(const ScriptValue& value) {
    const ScriptValue number = NumberOf(value);
    return number.kind() == Kind::Integer ? number.asInteger() : RoundToInteger(number.asDouble());
}

void CheckFinite(double value) {
    if (!std::isfinite(value)) throw ScriptValueError(QStringLiteral("Floating point overflow"));
}

qint64 IntegerArithmetic(BinaryOperator op, qint64 left, qint64 right) {
    qint64 result = 0;
    switch (op) {
        case BinaryOperator::Add:
            // The overflow builtins detect wraparound, so qint64 max + 1 raises instead of
            // wrapping.
            if (__builtin_add_overflow(left, right, &result)) IntegerOverflow();
            return result;
        case BinaryOperator::Subtract:
            if (__builtin_sub_overflow(left, right, &result)) IntegerOverflow();
            return result;
        case BinaryOperator::Multiply:
            if (__builtin_mul_overflow(left, right, &result)) IntegerOverflow();
            return result;
        case BinaryOperator::IntDivide:
            if (right == 0) DivisionByZero();
            // Division by -1 goes through checked negation, so the qint64 minimum div -1 raises
            // Integer overflow.
            if (right == -1) return IntegerArithmetic(BinaryOperator::Subtract, 0, left);
            return left / right;
        case BinaryOperator::Modulo:
            if (right == 0) DivisionByZero();
            // Any x mod -1 is 0, which avoids evaluating the minimum % -1.
            return right == -1 ? 0 : left % right;
        // The shift count is masked to six bits, so shl 64 shifts by 0 and shl 65 by 1. Shifting
        // the unsigned value makes shr logical: -1 shr 60 gives 15.
        case BinaryOperator::ShiftLeft: return static_cast<qint64>(static_cast<quint64>(left) << (right & 63));
        case BinaryOperator::ShiftRight: return static_cast<qint64>(static_cast<quint64>(left) >> (right & 63));
        case BinaryOperator::And: return left & right;
        case BinaryOperator::Or: return left | right;
        case BinaryOperator::Xor: return left ^ right;
        default: break;
    }
    throw ScriptValueError(QStringLiteral("Invalid variant operation"));
}

// Date + number and date - number stay dates; everything else is a plain Double.
bool GivesDate(BinaryOperator op, const ScriptValue& left, const ScriptValue& right) {
    // The sum of two dates and the difference of two dates are plain Doubles; only date ± number
    // keeps the DateTime kind.
    const bool leftDate = left.kind() == Kind::DateTime;
    const bool rightDate = right.kind() == Kind::DateTime;
    if (op == BinaryOperator::Add) return leftDate != rightDate;
    return op == BinaryOperator::Subtract && leftDate && !rightDate;
}

// Zero divided by zero also raises Division by zero, so NaN is never produced here. Overflowing
// results such as 1e308 * 10 raise through CheckFinite.
ScriptValue DoubleArithmetic(BinaryOperator op, const ScriptValue& left, const ScriptValue& right) {
    const double x = DoubleOf(left);
    const double y = DoubleOf(right);
    double result = 0;
    switch (op) {
        case BinaryOperator::Add: result = x + y; break;
        case BinaryOperator::Subtract: result = x - y; break;
        case BinaryOperator::Multiply: result = x * y; break;
        case BinaryOperator::Divide:
            if (y == 0) DivisionByZero();
            result = x / y;
            break;
        default: throw ScriptValueError(QStringLiteral("Invalid variant operation"));
    }
    CheckFinite(result);
    return GivesDate(op, left, right) ? ScriptValue::DateTime(result) : ScriptValue::Double(result);
}

ScriptValue Logical(BinaryOperator op, const ScriptValue& left, const ScriptValue& right) {
    // Text "True" or "False" counts as boolean, so 'true' xor False gives True. Xor on booleans is
    // inequality.
    if (IsBooleanLike(left) && IsBooleanLike(right)) {
        const bool x = ToBoolean(left);
        const bool y = ToBoolean(right);
        if (op == BinaryOperator::And) return ScriptValue::Boolean(x && y);
        if (op == BinaryOperator::Or) return ScriptValue::Boolean(x || y);
        return ScriptValue::Boolean(x != y);
    }
    // A Boolean paired with a non-boolean raises; otherwise both sides become integers and combine
    // bitwise, e.g. "6" and 3 gives 2.
    if (left.kind() == Kind::Boolean || right.kind() == Kind::Boolean)
        throw ScriptValueError(QStringLiteral("Invalid variant operation"));
    return ScriptValue::Integer(IntegerArithmetic(op, IntegerOperand(left), IntegerOperand(right)));
}

// '/' always yields a Double (7 / 2 gives 3.5), while div, mod, shl and shr always work on
// integers. + - * stay Integer only when both operands turn into Integers: "2" * 3 gives 6, 2 +
// 0.5 gives 2.5.
ScriptValue Arithmetic(BinaryOperator op, const ScriptValue& left, const ScriptValue& right) {
    switch (op) {
        case BinaryOperator::Divide: return DoubleArithmetic(op, NumberOf(left), NumberOf(right));
        case BinaryOperator::IntDivide:
        case BinaryOperator::Modulo:
        case BinaryOperator::ShiftLeft:
        case BinaryOperator::ShiftRight:
            return ScriptValue::Integer(IntegerArithmetic(op, IntegerOperand(left), IntegerOperand(right)));
        default: break;
    }
    const ScriptValue x = NumberOf(left);
    const ScriptValue y = NumberOf(right);
    if (x.kind() == Kind::Integer && y.kind() == Kind::Integer)
        return ScriptValue::Integer(IntegerArithmetic(op, x.asInteger(), y.asInteger()));
    return DoubleArithmetic(op, x, y);
}

template <typename T>
int Order(T left, T right) {
    return left < right ? -1 : (right < left ? 1 : 0);
}

// The default branch covers GreaterOrEqual, the one comparison left.
bool ComparisonHolds(BinaryOperator op, int order) {
    switch (op) {
        case BinaryOperator::Equal: return order == 0;
        case BinaryOperator::NotEqual: return order != 0;
        case BinaryOperator::Less: return order < 0;
        case BinaryOperator::LessOrEqual: return order <= 0;
        case BinaryOperator::Greater: return order > 0;
        default: return order >= 0;
    }
}

}  // namespace

ScriptValue Apply(BinaryOperator op, const ScriptValue& left, const ScriptValue& right) {
    // Comparisons run before the Null check, so Null = Null is True and Null sorts below every
    // value; other operators return Null if either side is Null.
    if (IsComparison(op)) return ScriptValue::Boolean(ComparisonHolds(op, Compare(left, right)));
    if (left.isNull() || right.isNull()) return {};
    // Only two Strings concatenate; "1" + 2 falls through to Arithmetic and gives Integer 3.
    if (op == BinaryOperator::Add && left.kind() == Kind::String && right.kind() == Kind::String)
        return ScriptValue::String(Concatenate(left.asString(), right.asString()));
    if (IsLogical(op)) return Logical(op, left, right);
    return Arithmetic(op, left, right);
}

// Integer negation is overflow-checked; a DateTime stays a DateTime.
ScriptValue Negate(const ScriptValue& value) {
    if (value.isNull()) return {};
    const ScriptValue number = NumberOf(value);
    switch (number.kind()) {
        case Kind::Integer:
            return ScriptValue::Integer(IntegerArithmetic(BinaryOperator::Subtract, 0, number.asInteger()));
        case Kind::DateTime: return ScriptValue::DateTime(-number.asDouble());
        default: return ScriptValue::Double(-number.asDouble());
    }
}

ScriptValue Not(const ScriptValue& value) {
    if (value.isNull()) return {};
    if (IsBooleanLike(value)) return ScriptValue::Boolean(!ToBoolean(value));
    // Non-boolean values take the bitwise complement, e.g. not 0 gives -1.
    return ScriptValue::Integer(~IntegerOperand(value));
}

int Compare(const ScriptValue& left, const ScriptValue& right) {
    // Null orders below any non-Null value and equal to another Null.
    if (left.isNull() || right.isNull()) return Order(!left.isNull(), !right.isNull());
    if (left.kind() == Kind::String && right.kind() == Kind::String)
        return Order(QString::compare(left.asString(), right.asString()), 0);
    // If either side is Boolean, both are read as booleans, so 1 = True holds and False < True.
    if (left.kind() == Kind::Boolean || right.kind() == Kind::Boolean) return Order(ToBoolean(left), ToBoolean(right));
    const ScriptValue x = NumberOf(left);
    const ScriptValue y = NumberOf(right);
    // Two Integers compare exactly; any other pair compares as doubles, and a text that does not
    // parse raises.
    if (x.kind() == Kind::Integer && y.kind() == Kind::Integer) return Order(x.asInteger(), y.asInteger());
    return Order(DoubleOf(x), DoubleOf(y));
}

bool Equal(const ScriptValue& left, const ScriptValue& right) { return Compare(left, right) == 0; }

bool IsBooleanLike(const ScriptValue& value) {
    if (value.kind() == Kind::Boolean) return true;
    if (value.kind() != Kind::String) return false;
    return value.asString().compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
           value.asString().compare(QLatin1String("False"), Qt::CaseInsensitive) == 0;
}

bool ToBoolean(const ScriptValue& value) {
    switch (value.kind()) {
        case Kind::Boolean: return value.asBoolean();
        case Kind::Integer: return value.asInteger() != 0;
        case Kind::Double: return value.asDouble() != 0;
        case Kind::String:
            // Only "True" or "False" text in any case converts; DateTime, Null and other texts
            // raise.
            if (IsBooleanLike(value)) return value.asString().compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
            break;
        default: break;
    }
    CannotConvert(value, TypeName(ScriptType::Boolean));
}

qint64 ToInteger(const ScriptValue& value) {
    if (value.kind() == Kind::Integer) return value.asInteger();
    // Doubles and dates round to the nearest integer, so 3.6 gives 4.
    if (value.kind() == Kind::Double || value.kind() == Kind::DateTime) return RoundToInteger(value.asDouble());
    if (value.kind() == Kind::String) {
        qint64 integer = 0;
        if (format_settings::TryStrToInteger(value.asString(), 64, integer)) return integer;
        double real = 0;
        if (format_settings::TryStrToFloat(value.asString(), real)) return RoundToInteger(real);
    }
    CannotConvert(value, TypeName(ScriptType::Integer));
}

double ToDouble(const ScriptValue& value) {
    if (value.isNumber()) return DoubleOf(value);
    if (value.kind() == Kind::String) return DoubleOf(NumberOf(value));
    CannotConvert(value, TypeName(ScriptType::Double));
}

// Null raises; every other kind uses its own toText.
QString ToText(const ScriptValue& value) {
    if (value.isNull()) CannotConvert(value, TypeName(ScriptType::String));
    return value.toText();
}

ScriptValue ConvertTo(const ScriptValue& value, ScriptType type) {
    switch (type) {
        case ScriptType::Variant: return value;
        case ScriptType::Integer: return ScriptValue::Integer(ToInteger(value));
        case ScriptType::Double: return ScriptValue::Double(ToDouble(value));
        case ScriptType::String: return ScriptValue::String(ToText(value));
        case ScriptType::Boolean: return ScriptValue::Boolean(ToBoolean(value));
    }
    // Reached only for a ScriptType value outside the listed enumerators.
    return value;
}

qint64 RoundToInteger(double value) { return TruncToInteger(std::nearbyint(value)); }

qint64 TruncToInteger(double value) {
    const double whole = std::trunc(value);
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    // The range is [-2^63, 2^63); NaN fails both comparisons and also raises Integer overflow.
    if (!(whole >= -kLimit && whole < kLimit)) IntegerOverflow();
    return static_cast<qint64>(whole);
}

QString Concatenate(const QString& left, const QString& right) {
    // The length is checked before the joined string is built, so an over-long result is never
    // allocated.
    if (left.size() + right.size() > kMaxStringLength)
        throw ScriptValueError(QStringLiteral("String too long"), ScriptRuntimeError::Cause::LimitExceeded);
    return left + right;
}

}  // namespace script_operators
