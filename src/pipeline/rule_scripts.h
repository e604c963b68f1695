#pragma once

#include "pipeline/brelk_scripter.h"
#include "pipeline/script_quarantine.h"
#include "util/log_types.h"

#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

class IAgentPublisher;
class ScriptRuntimeError;
class TMaquina;
class TRegra;
class TRegras;

// The script step of a rule's update: the rule's script turns the incoming value into the
// value the rule stores. Scripts read every rule of the machine as a constant. A script that
// does not compile gives the error text below and publishes its report on the machine's ERRO
// topic; one that fails while running keeps the incoming value. A script that keeps running
// into the engine's limits is quarantined (TScriptQuarantine): logged and reported on the ERRO
// topic once, after which the rule keeps the incoming value without the run. The caller holds
// the rules mutex: the engine, the quarantine and the rules' values are used under it.
class TRuleScripts {
public:
    static constexpr char ScriptErrorValue[] = "ERRO no script. Verificar tabela TErro.";

    // The references must outlive the scripts.
    TRuleScripts(const TMaquina& maquina, const TRegras& regras, IAgentPublisher& publisher, TProcRegLog3 log);

    // The value the rule stores for this incoming value; the rule has a script.
    QString scriptResult(TRegra& regra, const QString& valor);

    // The rules were replaced: their scripts run again.
    void regrasReplaced() { FQuarantine.lift(); }
    QStringList quarantined() const { return FQuarantine.names(); }
    quint64 runs() const { return FRuns; }
    quint64 runsStoppedAtALimit() const { return FRunsStoppedAtALimit; }

private:
    std::optional<ScriptValue> ruleConstant(const QString& name) const;
    void logFailedRun(const TRegra& regra, const QString& valor, const std::exception& error) const;
    void quarantine(const TRegra& regra, const ScriptRuntimeError& error);
    void log(const QString& message, bool danger) const;

    const TMaquina& maquina;
    const TRegras& regras;
    IAgentPublisher& publisher;
    TProcRegLog3 FLog;
    TBrelkScripter scripter;
    TScriptQuarantine FQuarantine;
    quint64 FRuns = 0;
    quint64 FRunsStoppedAtALimit = 0;
};
