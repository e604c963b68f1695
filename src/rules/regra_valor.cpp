/*
 * Tracks a rule's raw value against the value at the last post and the last value seen, and counts
 * how long the current state has lasted.
 */
#include "rules/regra_valor.h"

TRegraValor::TRegraValor(bool gerarRegistro, FnValueTranslation translateFn)
    : FGerarRegistro(gerarRegistro), translateFn(std::move(translateFn)) {}

void TRegraValor::set_(const QString& novoValor) {
    valor = novoValor;
    // After a post at "1", set_("2") raises both flags; a second set_("2") clears this flag and
    // keeps alteracao.
    alteracaoCache = cache_valor != valor;
    alteracao = valor != valor_anterior;
    cache_valor = valor;
}

void TRegraValor::post() {
    valor_anterior = valor;
    cache_valor = valor;
    alteracao = false;
    alteracaoCache = false;
}

namespace {
QDateTime WholeSecond(const QDateTime& moment) { return moment.addMSecs(-moment.time().msec()); }
}  // namespace

qint64 TRegraValor::getTempoAcumulado(const QDateTime& timestamp) {
    if (!FGerarRegistro) return 0;
    if (!_timestamp.isValid()) {
        _timestamp = timestamp;
        return 0;
    }
    // Milliseconds are dropped first, so 10:00:00.900 to 10:00:05.100 counts 5 seconds.
    const qint64 seconds = std::abs(WholeSecond(_timestamp).secsTo(WholeSecond(timestamp)));
    if (alteracao) _timestamp = timestamp;
    return seconds;
}

std::unique_ptr<TRegraValor> TRegraValor::setGerarNovoRegistro(bool gerar, FnValueTranslation translation) const {
    auto copy = std::make_unique<TRegraValor>(gerar, std::move(translation));
    copy->_timestamp = _timestamp;
    copy->valor = valor;
    copy->valor_anterior = valor_anterior;
    copy->alteracao = alteracao;
    return copy;
}
