/*
 * Sets a flag when a rule that feeds summaries changes. When createResumoIfFlagged is called, it
 * writes one summary line per referenced rule into the cache, then posts every rule's value so
 * that later changes are measured from there. The flag lives only in this writer.
 */
#include "pipeline/resumo_writer.h"

#include "rules/regras.h"
#include "settings/maquina.h"
#include "summaries/resumo.h"
#include "summaries/resumo_mem_cache.h"
#include "util/clock.h"
#include "util/text.h"

TResumoWriter::TResumoWriter(const TMaquina& maquina, const TRegras& regras, TResumoMemCache& resumos)
    : maquina(maquina), regras(regras), resumos(resumos) {}

void TResumoWriter::flagResumoIfNeeded(const TRegra& regra) {
    // Once set, the flag stays set until createResumoIfFlagged clears it, whatever rules follow. A
    // rule whose reference tag is blank or whitespace never sets it.
    if (!shouldCreateResumoFlag && regra.GerarNovoRegistro() && regra.Valor().alterou() &&
        !text::Trim(regra.IdTagReferencia).isEmpty())
        shouldCreateResumoFlag = true;
}

void TResumoWriter::createResumoIfFlagged() {
    if (!shouldCreateResumoFlag) return;
    shouldCreateResumoFlag = false;
    try {
        writeResumo(Clock::now());
    } catch (...) {
        postChangesToRegras();
        throw;
    }
    postChangesToRegras();
}

void TResumoWriter::writeResumo(const QDateTime& timestampResumo) {
    TResumo resumo;
    bool valid = false;
    TRegras::forEach(regras.withRefList(), [&](TRegra& regra) {
        resumo.addLine(maquina.Serial(), regra, timestampResumo);
        // Every referenced rule gets a line, changed or not. The summary is kept only if at least
        // one of them changed and feeds summaries.
        valid = valid || (regra.Valor().alterou() && regra.GerarNovoRegistro());
    });
    if (valid) resumos.save(std::move(resumo));
}

void TResumoWriter::postChangesToRegras() {
    // Posting covers all rules, not just the referenced ones in the summary.
    regras.forEach([](TRegra& regra) { regra.Valor().post(); });
}
