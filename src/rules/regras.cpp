#include "rules/regras.h"

#include "util/error.h"
#include "util/hex_ids.h"
#include "util/text.h"

#include <QHashFunctions>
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

// A document parsed into rules that are not installed yet.
struct TRegras::Loaded {
    TRegraDict dict;
    TRegraList documentOrder;
    std::unordered_map<QString, QString> gatilhos;  // rule key -> "B;A;"
};

void TRegras::fromJSON(const QString& json) {
    const QString trimmed = text::Trim(json);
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
        std::unique_ptr<TRegra> regra = TRegra::Factory(object);
        const QString nome = regra->Nome();
        if (loaded.gatilhos.count(nome) != 0) throw MeltrixError(QStringLiteral("Regra duplicada: %1").arg(nome));
        loaded.gatilhos[nome] = CollectTriggerNames(object, nome);
        loaded.documentOrder.append(regra.get());
        loaded.dict.emplace(nome, std::move(regra));
    }

    for (const auto& [nome, names] : loaded.gatilhos) {
        TRegra* dependent = loaded.dict.at(nome).get();
        for (const QString& trigger : names.split(u';', Qt::SkipEmptyParts)) {
            const auto found = loaded.dict.find(trigger);
            if (found != loaded.dict.end()) found->second->regras().append(dependent);
        }
    }
    return loaded;
}

void TRegras::install(Loaded& loaded, const QString& trimmed) {
    std::vector<TSlot> index = IndexOf(loaded.dict, loaded.dict.size());  // first: a failure changes nothing
    for (const auto& [nome, regra] : loaded.dict) {
        const auto previous = _dict.find(nome);
        if (previous != _dict.end()) regra->attachValueFrom(*previous->second);
    }
    _protBrelkProtList.clear();
    _specialList.clear();
    _withRefList.clear();
    for (TRegra* regra : loaded.documentOrder) {
        if (regra->TagEspecial) _specialList.append(regra);
        if (!regra->IdTagReferencia.isEmpty()) _withRefList.append(regra);
        if (regra->Protocolo == BrelkProtocol) _protBrelkProtList.append(regra);
    }
    // The old rules save their histories as they are destroyed here.
    _dict = std::move(loaded.dict);
    FIndex.swap(index);
    _json = trimmed;
}

void TRegras::sortWithRefList() {
    if (_withRefList.size() < 2) return;
    std::vector<std::pair<qint64, TRegra*>> keyed;
    keyed.reserve(static_cast<std::size_t>(_withRefList.size()));
    for (TRegra* regra : _withRefList) keyed.emplace_back(IntegerIdentifier(regra->IdTagReferencia), regra);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    for (qsizetype i = 0; i < _withRefList.size(); ++i) _withRefList[i] = keyed[static_cast<std::size_t>(i)].second;
}

void TRegras::forEach(const ProcForEach& action) const {
    if (!action) return;
    for (const auto& [nome, regra] : _dict) action(*regra);
}

void TRegras::forEach(const TRegraList& inList, const ProcForEach& action) {
    if (!action) return;
    for (TRegra* regra : inList) action(*regra);
}

TRegra* TRegras::find(QStringView nome) const {
    if (FIndex.empty()) return nullptr;
    const std::size_t hash = qHash(nome);
    const std::size_t mask = FIndex.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const TSlot& slot = FIndex[i];
        if (!slot.regra) return nullptr;
        if (slot.holds(hash, nome)) return slot.regra;
    }
}

TRegra& TRegras::add(std::unique_ptr<TRegra> regra) {
    const QString nome = regra->Nome();
    // A larger table is made before the map changes, so that a failure leaves both as they were.
    std::vector<TSlot> grown;
    if ((_dict.size() + 1) * 2 > FIndex.size()) grown = IndexOf(_dict, _dict.size() + 1);
    const auto [position, inserted] = _dict.try_emplace(nome, std::move(regra));
    if (!inserted) throw MeltrixError(QStringLiteral("Regra duplicada: %1").arg(nome));
    if (!grown.empty()) FIndex.swap(grown);
    Put(FIndex, *position->second);
    return *position->second;
}

// At most half full, so that a probe always ends at an empty slot.
std::vector<TRegras::TSlot> TRegras::IndexOf(const TRegraDict& dict, std::size_t capacity) {
    std::size_t size = 16;
    while (size < capacity * 2) size *= 2;
    std::vector<TSlot> index(size);
    for (const auto& [nome, regra] : dict) Put(index, *regra);
    return index;
}

// Linear probing; allocates nothing.
void TRegras::Put(std::vector<TSlot>& index, TRegra& regra) {
    const std::size_t hash = qHash(QStringView(regra.Nome()));
    const std::size_t mask = index.size() - 1;
    std::size_t i = hash & mask;
    while (index[i].regra) i = (i + 1) & mask;
    TSlot& slot = index[i];
    slot.hash = hash;
    slot.regra = &regra;
    slot.length = regra.Nome().size();
    if (static_cast<std::size_t>(slot.length) <= InlineKeyLength)
        std::copy_n(QStringView(regra.Nome()).utf16(), slot.length, slot.key);
}

bool TRegras::TSlot::holds(std::size_t otherHash, QStringView nome) const {
    if (hash != otherHash || length != nome.size()) return false;
    if (static_cast<std::size_t>(length) > InlineKeyLength) return regra->Nome() == nome;
    return std::equal(key, key + length, nome.utf16());
}
