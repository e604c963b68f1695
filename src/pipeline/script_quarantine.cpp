/*
 * Counts each rule's consecutive limit-ended runs by address. Once a rule reaches
 * ConsecutiveLimitRuns, its count is dropped and it moves to an ordered quarantine list.
 */
#include "pipeline/script_quarantine.h"

#include "rules/regra.h"

#include <algorithm>

bool TScriptQuarantine::endedAtLimit(const TRegra& regra) {
    // operator[] starts an unseen rule at zero, so its first call counts 1.
    if (++FLimitRuns[&regra] < ConsecutiveLimitRuns) return false;
    FLimitRuns.erase(&regra);
    FQuarantined.push_back(&regra);
    return true;
}

void TScriptQuarantine::lift() {
    FLimitRuns.clear();
    FQuarantined.clear();
}

QStringList TScriptQuarantine::names() const {
    QStringList names;
    for (const TRegra* regra : FQuarantined) names << regra->Nome();
    return names;
}

bool TScriptQuarantine::quarantined(const TRegra& regra) const {
    return std::find(FQuarantined.begin(), FQuarantined.end(), &regra) != FQuarantined.end();
}
