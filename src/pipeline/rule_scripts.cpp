/*
 * Runs a rule's script on the incoming value and decides what the rule stores. Every outcome is
 * reported to the quarantine as within limits or at a limit. The quarantine answers whether the
 * rule must stop running. Rule values reach scripts as constants through ruleConstant, which is
 * resolved lazily for each name read.
 */
#include "pipeline/rule_scripts.h"

#include "pipeline/script/script_error.h"
#include "rules/regras.h"
#include "util/error.h"
#include "util/text.h"

namespace {

const QString LogPrefix = QStringLiteral("[TAgentDataProcess::runScriptOf()]");

}  // namespace

TRuleScripts::TRuleScripts(const TMaquina& maquina, const TRegras& regras, IAgentPublisher& publisher, TProcRegLog3 log)
    : maquina(maquina), regras(regras), publisher(publisher), FLog(std::move(log)) {
    // The resolver captures this, so the scripter must not outlive this object. It holds because
    // the scripter is a member.
    scripter.setConstantResolver([this](const QString& name) { return ruleConstant(name); });
}

// Every rule is a constant of the scripts, named by its key without a leading "_", whose
// value is the rule's stored value, trimmed. Scripts read only a few, so they are looked up
// when read rather than defined before every run.
std::optional<ScriptValue> TRuleScripts::ruleConstant(const QString& name) const {
    const QString key = name.toUpper();
    const TRegra* regra = regras.find(key);
    // Reading TEMP tries rule TEMP, then _TEMP. Reading _X finds rule _X, but its name starts with
    // "_", so __X is tried instead. Without __X the constant is undefined.
    if (!regra || regra->Nome().startsWith(u'_')) regra = regras.find(QString(u'_' + key));
    if (!regra) return std::nullopt;
    return ScriptValue::String(text::Trim(regra->Valor().atualBruto()));
}

QString TRuleScripts::scriptResult(TRegra& regra, const QString& valor) {
    // What a failed run gives, without the run.
    if (FQuarantine.holds(regra)) return valor;
    ++FRuns;
    try {
        // The source and _VALORATUAL are set on every run, because one scripter is shared by all
        // rules.
        scripter.setSource(regra.Script);
        scripter.defineConstant(QStringLiteral("_VALORATUAL"), ScriptValue::String(text::Trim(valor)));
        QString result = scripter.execute().toText();
        FQuarantine.endedWithinLimits(regra);
        return result;
    } catch (const ScriptCompileError& error) {
        // A compile error is reported as within limits, so it adds nothing toward quarantine. The
        // rule stores the fixed error text instead of a value.
        FQuarantine.endedWithinLimits(regra);
        log(LogPrefix + QStringLiteral("  Compilation error: ") + error.message() + QStringLiteral(". Regra ") +
                regra.OriginalName(),
            false);
        TBrelkScripter::publishScriptError(error.message(), maquina, regra, regras, publisher);
        return QString::fromLatin1(ScriptErrorValue);
    } catch (const ScriptRuntimeError& error) {
        logFailedRun(regra, valor, error);
        // Only errors flagged as a limit being exceeded count toward quarantine. Other runtime
        // errors keep the incoming value like a success would report.
        if (!error.limitExceeded()) {
            FQuarantine.endedWithinLimits(regra);
            return valor;
        }
        ++FRunsStoppedAtALimit;
        // endedAtLimit returns true only on the run that reaches the threshold. The report is
        // therefore logged and published once, not on every later run.
        if (FQuarantine.endedAtLimit(regra)) quarantine(regra, error);
        return valor;
    } catch (const std::exception& error) {
        logFailedRun(regra, valor, error);
        FQuarantine.endedWithinLimits(regra);
        return valor;
    }
}

void TRuleScripts::logFailedRun(const TRegra& regra, const QString& valor, const std::exception& error) const {
    log(LogPrefix + QStringLiteral(" Catastrophic error: ") + ErrorMessage(error) + QStringLiteral(". Regra ") +
            regra.OriginalName() + QStringLiteral(" valor: ") + valor,
        false);
}

void TRuleScripts::quarantine(const TRegra& regra, const ScriptRuntimeError& error) {
    const QString reason = QStringLiteral("Script quarantined after %1 consecutive runs at a limit: %2")
                               .arg(QString::number(TScriptQuarantine::ConsecutiveLimitRuns), error.message());
    log(LogPrefix + u' ' + reason + QStringLiteral(". Regra ") + regra.OriginalName(), true);
    TBrelkScripter::publishScriptError(reason, maquina, regra, regras, publisher);
}

void TRuleScripts::log(const QString& message, bool danger) const {
    // With no log procedure set, messages are dropped.
    if (FLog) FLog(message, danger);
}
