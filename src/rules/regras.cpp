/*
 * Loads a machine's rule document in three stages. A digest check skips a document already seen.
 * parse builds a complete new index with its trigger links without touching the current set.
 * install carries values over and swaps the new set in. The special, referenced and BrelkProtocol
 * lists are rebuilt on each install, and the referenced list is then sorted by its integer
 * identifier. Rule pointers handed out stay valid only until the next install destroys the old
 * index.
 */
#include "rules/regras.h"

#include "util/error.h"
#include "util/hex_ids.h"
#include "util/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const QString BrelkProtocol = QStringLiteral("BrelkProtocol");

QJsonArray RequiredArray(const QJsonObject& object, const QString& key, const QString& owner) {
    const QJsonValue value = object.value(key);
    if (!value.isArray()) throw MeltrixError(QStringLiteral("%1: \"%2\" ausente ou não é uma lista").arg(owner, key));
    return value.toArray();
}

QJsonObject RequiredObject(const QJsonValue& value, const QString& what) {
    if (!value.isObject()) throw MeltrixError(what + QStringLiteral(" não é um objeto JSON"));
    return value.toObject();
}

// "B;A;" for triggers A then B: each name is put before the earlier ones.
QString CollectTriggerNames(const QJsonObject& object, const QString& nome) {
    QString names;
    for (const QJsonValue& gatilho :
         RequiredArray(object, QStringLiteral("Gatilhos"), QStringLiteral("Regra ") + nome)) {
        const QJsonValue gatilhoNome =
            RequiredObject(gatilho, QStringLiteral("Gatilho da regra ") + nome).value(QStringLiteral("Nome"));
        if (!gatilhoNome.isString()) throw MeltrixError(QStringLiteral("Regra %1: gatilho sem \"Nome\"").arg(nome));
        names = gatilhoNome.toString().toUpper() + u';' + names;
    }
    return names;
}

qint64 IntegerIdentifier(const QString& identifier) {
    bool ok = false;
    const qint64 value = identifier.toLongLong(&ok);
    if (!ok) throw MeltrixError(QStringLiteral("'%1' is not a valid integer value").arg(identifier));
    return value;
}

}  // namespace

// A document parsed into rules that are not installed yet, in document order.
struct TRegras::Loaded {
    TRegraIndex rules;
    std::vector<QString> gatilhos;  // for each rule: "B;A;"
};

void TRegras::fromJSON(const QString& json) {
    const QString trimmed = text::Trim(json);
    // An empty document is ignored outright, and the current rules and digest stay as they are.
    if (trimmed.isEmpty() || !jsonChanged(trimmed)) return;
    Loaded loaded = parse(trimmed);
    install(loaded, trimmed);
    sortWithRefList();
}

bool TRegras::jsonChanged(const QString& trimmed) {
    const QString digest = hex_ids::Sha1(trimmed);
    if (digest == FJsonSHA1) return false;
    // Stored before parsing, so a document that fails is not parsed again when resent.
    FJsonSHA1 = digest;
    return true;
}

TRegras::Loaded TRegras::parse(const QString& trimmed) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw MeltrixError(QStringLiteral("JSON inválido: %1 (posição %2)").arg(error.errorString()).arg(error.offset));
    if (!document.isObject()) throw MeltrixError(QStringLiteral("O documento de regras não é um objeto JSON"));

    Loaded loaded;
    for (const QJsonValue& element :
         RequiredArray(document.object(), QStringLiteral("array"), QStringLiteral("Documento de regras"))) {
        const QJsonObject object = RequiredObject(element, QStringLiteral("Regra"));
        // Factory throws on a missing or mistyped key, and that aborts the whole load.
        std::unique_ptr<TRegra> regra = TRegra::Factory(object);
        const QString nome = regra->Nome();
        loaded.rules.add(std::move(regra));  // throws on a duplicate
        // This is pushed in the same step as the rule, so gatilhos[i] belongs to rules()[i] in the
        // second pass.
        loaded.gatilhos.push_back(CollectTriggerNames(object, nome));
    }

    for (std::size_t i = 0; i < loaded.gatilhos.size(); ++i) {
        TRegra* dependent = loaded.rules.rules()[i].get();
        // A trigger that names no rule of this document is skipped; each trigger found gets this
        // rule appended to its dependents.
        for (const QString& trigger : loaded.gatilhos[i].split(u';', Qt::SkipEmptyParts))
            if (TRegra* found = loaded.rules.find(trigger)) found->regras().append(dependent);
    }
    return loaded;
}

void TRegras::install(Loaded& loaded, const QString& trimmed) {
    // Values are matched by name against the rules being replaced; a rule with no namesake keeps
    // the value it was made with.
    for (const std::unique_ptr<TRegra>& regra : loaded.rules.rules())  // first: a failure changes nothing
        if (const TRegra* previous = FRules.find(regra->Nome())) regra->attachValueFrom(*previous);
    // The lists are rebuilt in document order from the new rules alone.
    _protBrelkProtList.clear();
    _specialList.clear();
    _withRefList.clear();
    for (const std::unique_ptr<TRegra>& regra : loaded.rules.rules()) {
        if (regra->TagEspecial) _specialList.append(regra.get());
        if (!regra->IdTagReferencia.isEmpty()) _withRefList.append(regra.get());
        // This is an exact, case-sensitive match on the protocol name.
        if (regra->Protocolo == BrelkProtocol) _protBrelkProtList.append(regra.get());
    }
    // The old rules save their histories as they are destroyed here.
    FRules = std::move(loaded.rules);
    _json = trimmed;
}

void TRegras::sortWithRefList() {
    // With fewer than two entries there is nothing to order, so no identifier is parsed.
    if (_withRefList.size() < 2) return;
    std::vector<std::pair<qint64, TRegra*>> keyed;
    keyed.reserve(static_cast<std::size_t>(_withRefList.size()));
    // Every identifier is parsed before the list is touched, so a non-integer one throws while the
    // list is still in document order.
    for (TRegra* regra : _withRefList) keyed.emplace_back(IntegerIdentifier(regra->IdTagReferencia), regra);
    // The order is numeric, with ties kept in document order: identifiers "10", "2", "10" give 2,
    // then the first 10, then the second 10.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    for (qsizetype i = 0; i < _withRefList.size(); ++i) _withRefList[i] = keyed[static_cast<std::size_t>(i)].second;
}

void TRegras::forEach(const ProcForEach& action) const {
    // An empty action does nothing.
    if (!action) return;
    for (const std::unique_ptr<TRegra>& regra : FRules.rules()) action(*regra);
}

void TRegras::forEach(const TRegraList& inList, const ProcForEach& action) {
    if (!action) return;
    for (TRegra* regra : inList) action(*regra);
}

TRegra* TRegras::find(QStringView nome) const { return FRules.find(nome); }

// The rule goes into the current index only, never into any of the three lists.
TRegra& TRegras::add(std::unique_ptr<TRegra> regra) { return FRules.add(std::move(regra)); }
