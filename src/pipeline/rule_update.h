#pragma once

#include "rules/notifier.h"
#include "rules/tag_mtconnect.h"

#include <QDateTime>
#include <QString>

class IAgentPublisher;
class TMaquina;
class TRegra;
class TResumoWriter;
class TRuleScripts;

// The update and publish stages of one value: the rule's script gives the value, the rule
// stores it and may flag a summary, the machine-state and alarm notifiers hear of it, the
// rule's publications go out, and its dependants are evaluated in turn with their own stored
// values, ten levels at most. The caller holds the rules mutex; the notifiers' subscriptions
// have a lock of their own.
class TRuleUpdate {
public:
    static constexpr int MaxDependencyDepth = 10;

    // The references must outlive the update.
    TRuleUpdate(const TMaquina& maquina, IAgentPublisher& publisher, const TTagMTConnectDict& tagTable,
                TRuleScripts& scripts, TResumoWriter& resumos);

    // A value "unavailable" (any case) changes nothing, nor do its dependants.
    void updateRegra(TRegra& regra, const QString& valor, int depth = 0);
    // Hands the stored value to the rule's notifier (H1, ALARME); it publishes when the rule may.
    void notifyRegra(TRegra& regra, bool isAResend);
    void publishRegra(TRegra& regra, bool isAResend);

    void subscribe(const QString& id, const QDateTime& ttl);
    void sanitizeSubscriptions();

private:
    void runScriptOf(TRegra& regra, QString valor);

    IAgentPublisher& publisher;
    const TTagMTConnectDict& tagTable;
    TRuleScripts& scripts;
    TResumoWriter& resumos;
    TH1Notifier h1Notifier;
    TAlarmeNotifier alarmeNotifier;
};
