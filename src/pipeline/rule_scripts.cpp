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
    scripter.setConstantResolver([this](const QString& name) { return ruleConstant(name); });
}

// Every rule is a constant of the scripts, named by its key without a leading "_", whose
// value is the rule's stored value, trimmed. Scripts read only a few, so they are looked up
// when read rather than defined before every run.
std::optional<ScriptValue> TRuleScripts::ruleConstant(const QString& name) const {
    const QString key = name.toUpper();
    const TRegra* regra = regras.find(key);
    if (!regra || regra->Nome().startsWith(u'_')) regra = regras.find(QString(u'_' + key));
    if (!regra) return std::nullopt;
    return ScriptValue::String(text::Trim(regra->Valor().atualBruto()));
}

QString TRuleScripts::scriptResult(TRegra& regra, const QString& valor) {
    try {
        scripter.setSource(regra.Script);
        scripter.defineConstant(QStringLiteral("_VALORATUAL"), ScriptValue::String(text::Trim(valor)));
        return scripter.execute().toText();
    } catch (const ScriptCompileError& error) {
        log(LogPrefix + QStringLiteral("  Compilation error: ") + error.message() + QStringLiteral(". Regra ") +
            regra.OriginalName());
        TBrelkScripter::publishScriptError(error.message(), maquina, regra, regras, publisher);
        return QString::fromLatin1(ScriptErrorValue);
    } catch (const std::exception& error) {
        log(LogPrefix + QStringLiteral(" Catastrophic error: ") + ErrorMessage(error) + QStringLiteral(". Regra ") +
            regra.OriginalName() + QStringLiteral(" valor: ") + valor);
        return valor;
    }
}

void TRuleScripts::log(const QString& message) const {
    if (FLog) FLog(message, false);
}
