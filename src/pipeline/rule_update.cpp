/*
 * Processes one value for a rule in a fixed order: script and store, flag a summary, notify, then
 * publish. The rule's dependants are then processed recursively. The H1 and ALARME notifiers
 * belong to this object and are chosen by the rule's name. Subscriptions go to both notifiers.
 */
#include "pipeline/rule_update.h"

#include "pipeline/resumo_writer.h"
#include "pipeline/rule_publication.h"
#include "pipeline/rule_scripts.h"
#include "rules/regra.h"
#include "settings/maquina.h"
#include "util/text.h"

#include <utility>

namespace {

const QString H1Name = QStringLiteral("H1");
const QString AlarmeName = QStringLiteral("ALARME");

// MTConnect's word for "no value". The length is checked first: a case-blind comparison is a
// call into Qt for every value otherwise.
bool IsUnavailable(QStringView value) {
    static constexpr QStringView Unavailable = u"unavailable";
    // "UNAVAILABLE" matches. "n/a" differs in length and is rejected without the case-blind
    // comparison.
    return value.size() == Unavailable.size() && value.compare(Unavailable, Qt::CaseInsensitive) == 0;
}

}  // namespace

TRuleUpdate::TRuleUpdate(const TMaquina& maquina, IAgentPublisher& publisher, const TTagMTConnectDict& tagTable,
                         TRuleScripts& scripts, TResumoWriter& resumos)
    : publisher(publisher),
      tagTable(tagTable),
      scripts(scripts),
      resumos(resumos),
      h1Notifier(maquina.Serial(), publisher),
      alarmeNotifier(maquina.Serial(), publisher) {}

void TRuleUpdate::updateRegra(TRegra& regra, const QString& valor, int depth) {
    // The root runs at depth 0 and dependants up to depth 9, so ten levels in all. A cycle of
    // dependants also stops there.
    if (IsUnavailable(valor) || depth >= MaxDependencyDepth) return;
    // The value is stored first, so the notifier and the publications below see the new value.
    runScriptOf(regra, valor);
    notifyRegra(regra, false);
    publishRegra(regra, false);
    // Read-only: iterating a non-const QList detaches it, an allocation per value.
    for (TRegra* dependent : std::as_const(regra.regras()))
        updateRegra(*dependent, dependent->Valor().atualBruto(), depth + 1);
}

void TRuleUpdate::runScriptOf(TRegra& regra, QString valor) {
    // A script that is only whitespace counts as none, and the incoming value is stored as it is.
    if (!text::Trim(QStringView(regra.Script)).isEmpty()) valor = scripts.scriptResult(regra, valor);
    regra.update(valor);
    resumos.flagResumoIfNeeded(regra);
}

void TRuleUpdate::notifyRegra(TRegra& regra, bool isAResend) {
    // Only rules named exactly H1 or ALARME have a notifier. For those, the value is updated even
    // when canBePublished forbids publishing now.
    TNotifier* notifier = regra.Nome() == H1Name       ? static_cast<TNotifier*>(&h1Notifier)
                          : regra.Nome() == AlarmeName ? static_cast<TNotifier*>(&alarmeNotifier)
                                                       : nullptr;
    if (!notifier) return;
    notifier->updateValue(regra.Valor().atualBruto());
    if (regra.canBePublished(isAResend)) notifier->publish();
}

void TRuleUpdate::publishRegra(TRegra& regra, bool isAResend) {
    rule_publication::PublishRegra(regra, publisher, tagTable, isAResend);
}

void TRuleUpdate::subscribe(const QString& id, const QDateTime& ttl) {
    h1Notifier.subscribe(id, ttl);
    alarmeNotifier.subscribe(id, ttl);
}

void TRuleUpdate::sanitizeSubscriptions() {
    h1Notifier.sanitizeSubscriptions();
    alarmeNotifier.sanitizeSubscriptions();
}
