/*
 * Seeds rules with earlier values by way of applyLastValue. That method finds the rule by name,
 * stores the value, takes its accumulated time at the value's timestamp and posts it. Rules not in
 * the set are skipped.
 */
#include "pipeline/last_values.h"

#include "rules/regras.h"

namespace {

const QString H1Name = QStringLiteral("H1");

// The code of a machine state as summaries and the cloud write it.
QString StateCode(const QString& stateName) {
    if (stateName == u"ACTIVE") return QStringLiteral("1");
    if (stateName == u"STOP") return QStringLiteral("0");
    return QStringLiteral("-1");
}

}  // namespace

TLastValues::TLastValues(TRegras& regras) : regras(regras) {}

void TLastValues::setLastValuesRegras(const QList<payloads::TLastValue>& values,
                                      const std::optional<TResumo>& newestResumo) {
    // Only the first cloud value's timestamp is compared. For example, with a summary from 10:05
    // and a first value from 10:00, the summary alone seeds the rules. With an empty value list
    // the summary is never used and nothing is applied.
    if (newestResumo && !values.isEmpty() && newestResumo->getDate() > values.first().dataHora) {
        setLastValuesFromResumo(newestResumo);
        return;
    }
    // Applying the cloud's values does not set lastValuesSetted, so a later summary can still seed
    // once.
    for (const payloads::TLastValue& value : values) applyLastValue(value.regra, value.valor, value.dataHora);
}

void TLastValues::setLastValuesFromResumo(const std::optional<TResumo>& resumo) {
    // A missing summary leaves the flag unset, so a later call may still seed.
    if (lastValuesSetted || !resumo) return;
    for (const QString& line : resumo->lines())
        applyLastValue(TResumo::getRuleName(line), TResumo::getRuleValue(line), resumo->getDate());
    lastValuesSetted = true;
}

void TLastValues::applyLastValue(const QString& name, const QString& valor, const QDateTime& timestamp) {
    TRegra* regra = regras.find(name);
    if (!regra) return;
    // The H1 state rule stores codes: ACTIVE gives "1", STOP gives "0" and any other name gives
    // "-1".
    regra->update(regra->Nome() == H1Name ? StateCode(valor) : valor);
    regra->Valor().getTempoAcumulado(timestamp);
    regra->Valor().post();
}
