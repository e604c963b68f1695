#pragma once

#include "pipeline/last_values.h"
#include "pipeline/poweroff_sequence.h"
#include "pipeline/resumo_writer.h"
#include "pipeline/rule_scripts.h"
#include "pipeline/rule_set_loader.h"
#include "pipeline/rule_update.h"
#include "preprocess/pre_processor.h"
#include "publishing/agent_publisher.h"
#include "rules/regras.h"
#include "rules/tag_mtconnect.h"
#include "summaries/resumo.h"
#include "util/log_types.h"
#include "util/timer_thread.h"

#include <memory>
#include <mutex>
#include <optional>

class TMaquina;
class TResumoMemCache;

// The processing pipeline of one machine. Every chunk of machine text goes through the same
// stages (run):
//   frame       one hold of the rules mutex, one batch of publications, one instant for all
//   preprocess  the text split into lines of NAME=VALUE entries (TPreProcessor)
//   find rules  each entry's rule, created for a tag without one
//   update      the rule's script, its stored value, its dependants (TRuleUpdate, TRuleScripts)
//   publish     the notifiers and the rule's publications (TRuleUpdate), batched
//   summaries   the descendant's summary check (afterLines; TResumoWriter)
// after which the batch goes to the socket. Beside the stages: the rule sets (TRuleSetLoader),
// the last values (TLastValues) and the power-off record (TPoweroffSequence).
//
// The rules mutex (re-entrant) guards the rule set and every rule, the tag table, the
// preprocessor, the script engine and its quarantine, the summary flag and the last values.
// It is held by:
//   - run, from preprocess to summaries, once per chunk;
//   - setRegras while the document is parsed and installed, setLastValuesRegras,
//     setLastValuesFromResumo, initializeRegrasAndWriteResumo, readTabReferencia, hasRegras,
//     createResumoIfFlagged, quarantinedRules, and each step of the power-off record;
//   - the descendant's one-second tick (makeTick), on its own thread, for the whole tick;
//   - resendValues for its publications (re-entered when the tick calls it);
//   - the spokesman for each answer (regrasLock).
// It is not held for: the socket write of run's publications (the batch is released after
// the mutex), the rule set's cache file, subscriptions and their sanitising (the notifiers'
// own lock), and the waits of the power-off record. Files still written under it: the change
// histories of rules a new set replaces (the new rules read them at once) and the summary
// cache's spill to disk when its memory is full.
class TAgentDataProcess {
public:
    using TRegrasLock = std::recursive_timed_mutex;

    // Loads the cached rules of the machine. The references must outlive the data process.
    TAgentDataProcess(const TMaquina& maquina, TProcRegLog3 logProc, IAgentPublisher& mqttCli,
                      TResumoMemCache& resumos);
    virtual ~TAgentDataProcess();
    TAgentDataProcess(const TAgentDataProcess&) = delete;
    TAgentDataProcess& operator=(const TAgentDataProcess&) = delete;

    // Lets the descendant's timer tick; may be called more than once.
    virtual void start() = 0;

    void run(const QString& socketData);
    // A document whose cache file write fails is still in use; the failure is logged. A
    // document other than the one in use ends the scripts' quarantine.
    void setRegras(const QString& jsonContent);
    void setLastValuesRegras(const QString& jsonContent, const std::optional<TResumo>& lastResumoInMemory);
    void setLastValuesFromResumo(const std::optional<TResumo>& resumo);
    void subscribe(const QString& id, const QDateTime& ttl);
    // A SUBSCRIBE payload ("<id>|<time>"): a subscription until 20 minutes after that time,
    // unless that is past; a time that cannot be read is logged.
    void subscribe(const QString& payload);
    // The end of the last-values sequence, under one hold of the rules mutex so that the tick
    // never sees the emptied values: rules emptied, a summary written, the changes posted.
    void initializeRegrasAndWriteResumo(const QDateTime& timestampResumo);
    // Replaces the tag table from a TABREFERENCIA document (see readTabReferencia).
    void readTabReferencia(const QString& payload);
    bool hasRegras() const;

    // Publishes H1 as powered off, notifies it one second later and, when its value changed,
    // writes a summary one more second later. The waits never block the main thread; work
    // still pending when the data process ends is done at once so that nothing is lost.
    void createPoweroffResumo();
    // Completes a pending power-off at once (before the agent's connection goes away).
    void flushPoweroff();

    void createResumoIfFlagged();
    void resendValues();

    // The rules whose scripts are quarantined for running into the script engine's limits,
    // by name, in the order they went there; empty again once a different rule set arrives.
    QStringList quarantinedRules() const;
    // The scripts' counts and the quarantined rules, copied under one hold of the mutex.
    struct TScriptCounts {
        quint64 runs = 0;
        quint64 runsStoppedAtALimit = 0;
        QStringList quarantined;
    };
    TScriptCounts scriptCounts() const;

    // The rule set and the tag table, read under regrasLock().
    TRegras& regras() { return _regras; }
    const TTagMTConnectDict& tagTable() const { return FTagMTConnectDict; }
    TRegrasLock& regrasLock() const { return _regrasLock; }

protected:
    virtual void afterLines() {}

    void RegisterLog(const QString& message, bool danger) const;
    // The descendant's one-second tick, which runs holding the rules mutex; paused until start.
    std::unique_ptr<TTimerThreadEx> makeTick(TTimerThreadEx::TNotifyEvent tick);

private:
    void runStages(const QString& socketData);
    void updateLine(QStringList& line);
    void prefetchRegrasOf(const QList<QStringList>& lines) const;
    TRegra& findOrCreateRegra(QStringView tag);
    TPoweroffSequence::TSteps poweroffSteps();

    const TMaquina& maquina;
    IAgentPublisher& mqttCli;
    TProcRegLog3 ProcRegisterLog;

    mutable TRegrasLock _regrasLock;
    TRegras _regras;
    TTagMTConnectDict FTagMTConnectDict;  // the cloud's tag table (TABREFERENCIA)
    TPreProcessor preProcessor;
    TRuleSetLoader FLoader{maquina, _regras, preProcessor, ProcRegisterLog};
    TRuleScripts FScripts{maquina, _regras, mqttCli, ProcRegisterLog};
    TResumoWriter FResumos;
    TRuleUpdate FUpdate{maquina, mqttCli, FTagMTConnectDict, FScripts, FResumos};
    TLastValues FLastValues{_regras};
    TPoweroffSequence FPoweroff{poweroffSteps(), ProcRegisterLog};
};
