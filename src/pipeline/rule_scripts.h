#pragma once

#include "pipeline/brelk_scripter.h"
#include "util/log_types.h"

#include <QString>

#include <optional>

class IAgentPublisher;
class TMaquina;
class TRegra;
class TRegras;

// The script step of a rule's update: the rule's script turns the incoming value into the
// value the rule stores. Scripts read every rule of the machine as a constant. A script that
// does not compile gives the error text below and publishes its report on the machine's ERRO
// topic; one that fails while running keeps the incoming value. The caller holds the rules
// mutex: the engine and the rules' values are used under it.
class TRuleScripts {
public:
    static constexpr char ScriptErrorValue[] = "ERRO no script. Verificar tabela TErro.";

    // The references must outlive the scripts.
    TRuleScripts(const TMaquina& maquina, const TRegras& regras, IAgentPublisher& publisher, TProcRegLog3 log);

    // The value the rule stores for this incoming value; the rule has a script.
    QString scriptResult(TRegra& regra, const QString& valor);

private:
    std::optional<ScriptValue> ruleConstant(const QString& name) const;
    void log(const QString& message) const;

    const TMaquina& maquina;
    const TRegras& regras;
    IAgentPublisher& publisher;
    TProcRegLog3 FLog;
    TBrelkScripter scripter;
};
