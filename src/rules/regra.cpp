/*
 * Holds one rule of one machine. Factory builds a rule from its name, choosing a specialised kind
 * for six names, or from a JSON rule object whose required keys are checked one by one. update
 * stores a raw value, and each change of the cached value adds an entry to the change history. The
 * history is loaded from a file per rule key and serial when setMaquinaSerial sets a new serial,
 * and written back by the destructor if it changed. TPublishConstraint gates publication by the
 * minimum and maximum intervals, and getPublishInstructions returns the DADOS instruction plus,
 * for a reference tag, two more.
 */
#include "rules/regra.h"

#include "publishing/topics.h"
#include "rules/regra_kinds.h"
#include "util/app_paths.h"
#include "util/b64url.h"
#include "util/clock.h"
#include "util/code_page.h"
#include "util/date_time.h"
#include "util/error.h"
#include "util/prefetch.h"
#include "util/text.h"
#include "util/text_lines.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// Reads the rule object's keys, failing with a message that names the rule and the key.
class RuleObjectReader {
public:
    // Keeps a reference, so the object must outlive the reader, as it does inside Factory.
    explicit RuleObjectReader(const QJsonObject& object) : FObject(object) {}

    // Numbers and booleans are accepted and turned into text (5 gives "5", true gives "true");
    // null, arrays and objects throw.
    QString text(const QString& key) const {
        const QJsonValue value = required(key);
        if (value.isString()) return value.toString();
        if (value.isDouble() || value.isBool()) return value.toVariant().toString();
        throw invalid(key, QStringLiteral("a text"));
    }

    // Strict: the string "true" is rejected.
    bool boolean(const QString& key) const {
        const QJsonValue value = required(key);
        if (!value.isBool()) throw invalid(key, QStringLiteral("true or false"));
        return value.toBool();
    }

    // Rejects non-numbers, fractions such as 1.5 and values outside int; 3.0 is accepted as 3.
    int integer(const QString& key) const {
        const QJsonValue value = required(key);
        const double number = value.toDouble();
        if (!value.isDouble() || number != std::trunc(number) || number < INT_MIN || number > INT_MAX)
            throw invalid(key, QStringLiteral("an integer number"));
        return static_cast<int>(number);
    }

private:
    // A key present with null is not undefined, so it passes here and fails the caller's type
    // check.
    QJsonValue required(const QString& key) const {
        const QJsonValue value = FObject.value(key);
        if (value.isUndefined())
            throw MeltrixError(QStringLiteral("Regra %1: chave \"%2\" ausente").arg(ruleName(), key));
        return value;
    }

    // Returned, not thrown, so that callers write "throw invalid(...)" and the compiler sees the
    // path end.
    MeltrixError invalid(const QString& key, const QString& expected) const {
        return MeltrixError(QStringLiteral("Regra %1: a chave \"%2\" deve ser %3").arg(ruleName(), key, expected));
    }

    // A missing or non-text "Nome" gives "sem nome", so the error for that very key still reads
    // well.
    QString ruleName() const {
        const QJsonValue nome = FObject.value(QStringLiteral("Nome"));
        return nome.isString() ? u'"' + nome.toString() + u'"' : QStringLiteral("sem nome");
    }

    const QJsonObject& FObject;
};

}  // namespace

// ---- construction and kinds

TRegra::TRegra(const QString& nomeRegra)
    : FValor(std::make_unique<TRegraValor>(false, OwnTranslation())),
      FNome(KeyOf(nomeRegra)),
      FOriginalName(text::Trim(nomeRegra)),
      FDadosTopic(topics::Dados(QString())),  // no serial yet
      FDadosHead(FOriginalName + u'|') {
    // What a value reads, FValor to Script, sits in the object's first four cache lines: a
    // field added among them that pushed Script further would cost every cold value one more
    // miss (pipeline_bench's BM_ColdRuleSets measures cold rules).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"  // no virtual bases: the offsets are fixed
    static_assert(offsetof(TRegra, Script) + sizeof(Script) <= 4 * prefetch::CacheLine,
                  "the fields a value reads no longer fit in the first four cache lines");
#pragma GCC diagnostic pop
}

// Without a serial there is no file path, and without a change since the last load or save there
// is nothing new to write.
TRegra::~TRegra() {
    if (_maquinaSerial.isEmpty() || !FHistoryChanged) return;
    // saveChangeHistory throws MeltrixError when the folder cannot be made, and a destructor must
    // not let it escape.
    try {
        saveChangeHistory();
    } catch (const MeltrixError& error) {
        // Losing one history must never stop the rule set from being destroyed.
        const QString message = QStringLiteral("[TRegra.Destroy] ") + error.message();
        // FLogProc may be unset; the message then goes to qWarning.
        if (FLogProc)
            FLogProc(message, true);
        else
            qWarning("%s", qUtf8Printable(message));
    }
}

// True for a name already in key form: "H1" is, while "_H1", "h1" and any name with a non-ASCII
// character are not.
bool TRegra::IsKey(QStringView nomeRegra) {
    return !nomeRegra.startsWith(u'_') &&
           std::none_of(nomeRegra.begin(), nomeRegra.end(), [](QChar c) { return c.unicode() > 0x7F || c.isLower(); });
}

// Only one leading underscore goes: "  _h1 " gives "H1", but "__a" gives "_A".
QString TRegra::KeyOf(const QString& nomeRegra) {
    QString nome = text::Trim(nomeRegra).toUpper();
    if (nome.startsWith(u'_')) nome.remove(0, 1);
    return nome;
}

// The function refers to this rule, so it must not be called after the rule is destroyed.
FnValueTranslation TRegra::OwnTranslation() const {
    return [this](const QString& v) { return translateValue(v); };
}

// Matching ignores case but not surrounding spaces: "h1" gives the H1 kind, " H1" a plain TRegra.
std::unique_ptr<TRegra> TRegra::Factory(const QString& nomeRegra) {
    static const std::array<std::pair<QString, EnumRegraNome>, 6> names = {{
        {QStringLiteral("C1"), EnumRegraNome::C1},
        {QStringLiteral("D1"), EnumRegraNome::D1},
        {QStringLiteral("H1"), EnumRegraNome::H1},
        {QStringLiteral("HORIMETRO"), EnumRegraNome::HORIMETRO},
        {QStringLiteral("ALARME"), EnumRegraNome::ALARME},
        {QStringLiteral("MENSAGEM"), EnumRegraNome::MENSAGEM},
    }};
    for (const auto& [name, kind] : names)
        if (nomeRegra.compare(name, Qt::CaseInsensitive) == 0) return CreateRegraKind(kind, nomeRegra);
    return std::make_unique<TRegra>(nomeRegra);
}

// The first missing or invalid key throws, and no rule is returned.
std::unique_ptr<TRegra> TRegra::Factory(const QJsonObject& object) {
    const RuleObjectReader reader(object);
    auto regra = Factory(reader.text(QStringLiteral("Nome")));
    regra->EnvioValoresRepetidos = reader.boolean(QStringLiteral("EnvioValoresRepetidos"));
    regra->TagEspecial = reader.boolean(QStringLiteral("TagEspecial"));
    regra->Ativo = reader.boolean(QStringLiteral("Ativo"));
    regra->IntervaloMinimo = reader.integer(QStringLiteral("IntervaloMinimo"));
    regra->IntervaloMaximo = reader.integer(QStringLiteral("IntervaloMaximo"));
    regra->Script = text::Trim(reader.text(QStringLiteral("Script")));
    regra->Protocolo = text::Trim(reader.text(QStringLiteral("Protocolo")));
    regra->ProtocoloParametro = text::Trim(reader.text(QStringLiteral("ProtocoloParametro")));
    regra->IdTagReferencia = text::Trim(reader.text(QStringLiteral("IdTagReferencia")));
    // Goes through the setter because it also replaces FValor with one built for the flag.
    regra->setGerarNovoRegistro(reader.boolean(QStringLiteral("GerarNovoRegistro")));
    // Keeps the whole object in compact form, including keys this reader does not look at.
    regra->json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    return regra;
}

// ---- values

void TRegra::prefetch() const { prefetch::Object(*this); }

void TRegra::prefetchHistoryEnd() const { FChangeHistory.prefetchEnd(); }

// The previous raw value is read before set_ replaces it, because doCache records it. A value of
// MaxValueLength characters or more keeps its first MaxValueLength characters plus "...".
void TRegra::update(const QString& valor) {
    const QString cacheAnteriorBruto = Valor().cachedBruto();
    const QString stored = valor.size() >= MaxValueLength ? valor.left(MaxValueLength) + QStringLiteral("...") : valor;
    Valor().set_(stored);
    doCache(cacheAnteriorBruto);
}

// Translations depend on the raw value alone: they are made only for an entry.
void TRegra::doCache(const QString& cacheAnteriorBruto) {
    // Only a change in the cached value becomes a history entry; repeated values add nothing.
    if (!Valor().alterouCache()) return;
    const QString& atualBruto = Valor().atualBruto();
    FChangeHistory.add(Clock::nowMSecsSinceEpoch(), cacheAnteriorBruto, translateValue(cacheAnteriorBruto), atualBruto,
                       translateValue(atualBruto));
    // Marks the history for the destructor's write-back.
    FHistoryChanged = true;
}

void TRegra::setGerarNovoRegistro(bool gerar) {
    FGerarNovoRegistro = gerar;
    // FValor becomes whatever the current value returns for the new flag, bound to this rule's
    // translation.
    FValor = FValor->setGerarNovoRegistro(gerar, OwnTranslation());
}

void TRegra::attachValueFrom(const TRegra& regra) {
    // Shares the other rule's value but keeps this rule's own flag and translation.
    FValor = regra.Valor().setGerarNovoRegistro(FGerarNovoRegistro, OwnTranslation());
}

// ---- change history file

QString TRegra::historyFilePath() const {
    // With no serial the path is empty; loadChangeHistory then finds no file and keeps the history
    // as it is.
    if (_maquinaSerial.isEmpty()) return {};
    // The file name is the B64URL form of "{key}_{serial}" plus ".txt". Because it uses the
    // normalised key, "h1" and "_H1" read and write the same file for one serial.
    return QDir(app_paths::HistoryFolder())
        .filePath(TB64URL::encode(QStringLiteral("%1_%2").arg(FNome, _maquinaSerial)) + QStringLiteral(".txt"));
}

void TRegra::setMaquinaSerial(const QString& serial) {
    // Setting the same serial again neither reloads the file nor drops unsaved entries.
    if (serial == _maquinaSerial) return;
    _maquinaSerial = serial;
    FDadosTopic = topics::Dados(serial);
    // The topic is renamed before loading, so instructions carry the serial even when no history
    // file exists.
    loadChangeHistory();
}

void TRegra::loadChangeHistory() {
    const QString path = historyFilePath();
    // With no file, entries already held are kept and the changed flag is left as it was.
    if (!QFileInfo::exists(path)) return;
    // assign keeps at most the history's capacity of lines, newest first.
    FChangeHistory.assign(text_lines::Split(code_page::ReadTextFile(path)));
    FHistoryChanged = false;
}

void TRegra::saveChangeHistory() const {
    const QString folder = app_paths::HistoryFolder();
    if (!QDir().mkpath(folder)) throw MeltrixError(QStringLiteral("Cannot create the folder \"%1\"").arg(folder));
    // A record, not data: a lost write-back costs the last changes of one rule, while a
    // thousand synced writes would hold up every stop.
    code_page::WriteTextFile(historyFilePath(), text_lines::Join(FChangeHistory.lines()),
                             code_page::TFileAccess::Default, code_page::TDurability::Unsynced);
    // Clearing a flag inside a const method works only because the flag is mutable.
    FHistoryChanged = false;
}

QString TRegra::getChangeHistory() const {
    return text_lines::Join({QStringLiteral("Change History: ") + FNome,
                             QStringLiteral("[data hora] valor anterior (valor anterior traduzido) -> "
                                            "valor atual (valor atual traduzido)")}) +
           text_lines::Join(FChangeHistory.lines());
}

// ---- publication

bool TRegra::TPublishConstraint::canBePublished(const TRegra& regra, bool isAResend) const {
    // An inactive rule is never published, whether first sent or resent.
    if (!regra.Ativo) return false;
    if (!isAResend) {
        // A first send needs IntervaloMinimo to be 0, no earlier send, or strictly more than
        // IntervaloMinimo milliseconds since the last one. With 1000 and a send at 5000, it fails
        // at 6000 and passes at 6001.
        const bool intervalHolds = regra.IntervaloMinimo == 0 || !_lastSentTimestamp ||
                                   *_lastSentTimestamp + regra.IntervaloMinimo < Clock::nowMSecsSinceEpoch();
        // Even when the interval holds, an unchanged value goes out only if repeated values are
        // enabled.
        return intervalHolds && (regra.Valor().alterouCache() || regra.EnvioValoresRepetidos);
    }
    // A resend needs IntervaloMaximo above zero. A rule never sent resends at once; otherwise,
    // with 2000 and a send at 5000, it resends from 7000 on.
    if (regra.IntervaloMaximo <= 0) return false;
    if (!_lastSentTimestamp) return true;
    return *_lastSentTimestamp + regra.IntervaloMaximo <= Clock::nowMSecsSinceEpoch();
}

// The intervals count from the time of this call, so callers must make it after each publication.
void TRegra::TPublishConstraint::sended() { _lastSentTimestamp = Clock::nowMSecsSinceEpoch(); }

QDateTime TRegra::TPublishConstraint::lastSentTimestamp() const {
    // A rule never sent gives an invalid QDateTime.
    return _lastSentTimestamp ? QDateTime::fromMSecsSinceEpoch(*_lastSentTimestamp) : QDateTime();
}

bool TRegra::canBePublished(bool isAResend) const { return _publishConstraint.canBePublished(*this, isAResend); }

void TRegra::sended() { _publishConstraint.sended(); }

TRegraPublishInstruction TRegra::dadosInstruction(const QString& value) const {
    // The head is the rule's trimmed name followed by "|"; before a serial is set the topic is
    // "/IoT//DADOS".
    return {.topic = FDadosTopic, .body = value, .head = FDadosHead};
}

TRegraPublishInstructions TRegra::buildPublishInstructions() const {
    // Appended, not listed: a list's elements would be copied.
    TRegraPublishInstructions instructions;
    instructions.append(dadosInstruction(translateValue(Valor().atualBruto())));
    return instructions;
}

TRegraPublishInstructions TRegra::getPublishInstructions(const TTagMTConnectDict& TagMTConnectDict,
                                                         bool skipConstraints, bool isAResend) const {
    // One object returned on every path, so that it is built in place rather than moved.
    const bool publishable = skipConstraints || canBePublished(isAResend);
    // Without the constraint check passing, the list is empty and no reference lookup is made.
    TRegraPublishInstructions instructions = publishable ? buildPublishInstructions() : TRegraPublishInstructions();
    if (!publishable || IdTagReferencia.isEmpty()) return instructions;

    const auto tag = TagMTConnectDict.constFind(IdTagReferencia);
    // An unknown tag gives "id|raw"; a known one gives "ID|raw|Name|Description|Unit".
    const QString reference = tag == TagMTConnectDict.constEnd()
                                  ? QStringLiteral("%1|%2").arg(IdTagReferencia, Valor().atualBruto())
                                  : QStringLiteral("%1|%2|%3|%4|%5")
                                        .arg(tag->ID, Valor().atualBruto(), tag->Name, tag->Description, tag->Unit);
    // These two topics are built from the serial on each call, unlike the stored DADOS topic.
    instructions.append(TRegraPublishInstruction::Create(topics::DadosPlus(_maquinaSerial), reference));
    // The DADOSAPONTAMENTO payload is the reference with the current time, in ISO form with its
    // offset, and "|" in front.
    instructions.append(TRegraPublishInstruction::Create(topics::DadosApontamento(_maquinaSerial),
                                                         date_time::IsoWithOffset(Clock::now()) + u'|' + reference));
    return instructions;
}
