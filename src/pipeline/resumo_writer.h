#pragma once

#include <QDateTime>

class TMaquina;
class TRegra;
class TRegras;
class TResumoMemCache;

// The summaries stage of a machine: a value change of a rule that feeds summaries flags one;
// the flagged summary (a line per referenced rule) goes into the machine's summary cache and
// the rules' values are posted, so that the next summary sees only later changes. The caller
// holds the rules mutex.
class TResumoWriter {
public:
    // The references must outlive the writer.
    TResumoWriter(const TMaquina& maquina, const TRegras& regras, TResumoMemCache& resumos);

    // Flags a summary when the rule has a reference tag, feeds summaries and its value changed.
    void flagResumoIfNeeded(const TRegra& regra);
    // Writes the flagged summary, if any, stamped now; the flag is cleared and the values are
    // posted even when the cache fails (it kept the summary), so that it is not written twice.
    void createResumoIfFlagged();

    // A summary of the referenced rules, kept when one of them that feeds summaries changed.
    void writeResumo(const QDateTime& timestampResumo);
    void postChangesToRegras();

private:
    const TMaquina& maquina;
    const TRegras& regras;
    TResumoMemCache& resumos;
    bool shouldCreateResumoFlag = false;
};
