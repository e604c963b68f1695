#pragma once

#include "messaging/payloads.h"
#include "summaries/resumo.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class TRegras;

// Seeds a machine's rules with the values they had before the agent started: from the cloud's
// LAST_VALUES answer, or from the newest summary when it is later than the cloud's values. A
// summary seeds once; nothing is published and no summary is flagged. The caller holds the
// rules mutex.
class TLastValues {
public:
    explicit TLastValues(TRegras& regras);

    bool seeded() const { return lastValuesSetted; }

    void setLastValuesRegras(const QList<payloads::TLastValue>& values, const std::optional<TResumo>& newestResumo);
    void setLastValuesFromResumo(const std::optional<TResumo>& resumo);

private:
    void applyLastValue(const QString& name, const QString& valor, const QDateTime& timestamp);

    TRegras& regras;
    bool lastValuesSetted = false;
};
