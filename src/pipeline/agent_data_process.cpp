#include "pipeline/agent_data_process.h"

#include "messaging/payloads.h"
#include "pipeline/script/script_error.h"
#include "pipeline/tag_table_reader.h"
#include "settings/maquina.h"
#include "summaries/files.h"
#include "summaries/resumo_mem_cache.h"
#include "util/boundary.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/text.h"
#include "util/timing.h"

#include <QTimer>
#include <QVarLengthArray>

#include <algorithm>
#include <utility>

namespace {

const QString H1Name = QStringLiteral("H1");
const QString AlarmeName = QStringLiteral("ALARME");
const QString PowerOff = QStringLiteral("POWER_OFF");

// The code of a machine state as summaries and the cloud write it.
QString StateCode(const QString& stateName) {
    if (stateName == u"ACTIVE") return QStringLiteral("1");
    if (stateName == u"STOP") return QStringLiteral("0");
    return QStringLiteral("-1");
}

// MTConnect's word for "no value". The length is checked first: a case-blind comparison is a
// call into Qt for every value otherwise.
bool IsUnavailable(QStringView value) {
    static constexpr QStringView Unavailable = u"unavailable";
    return value.size() == Unavailable.size() && value.compare(Unavailable, Qt::CaseInsensitive) == 0;
}

// Where the name of a NAME=VALUE entry ends; -1 when it has no "=" (name and value are then
// the whole entry). A plain loop: names are shorter than Qt's vector search needs to pay off.
qsizetype EqualsSignOf(QStringView entry) {
    const auto sign = std::find(entry.begin(), entry.end(), u'=');
    return sign == entry.end() ? -1 : sign - entry.begin();
}

// The entry's value, trimmed. The entries come trimmed, and such a value stays in the entry's
// own memory: Qt drops a string's front by moving its start.
QString TakeValue(QString entry, qsizetype equals) {
    entry.remove(0, equals + 1);
    const QStringView trimmed = text::Trim(QStringView(entry));
    if (trimmed.size() == entry.size()) return entry;
    return trimmed.toString();
}

// A rule's publications, each payload handed over in the parts it was built in.
void PublishAll(const TRegraPublishInstructions& instructions, IAgentPublisher& publisher) {
    for (const TRegraPublishInstruction& instruction : instructions)
        publisher.PublishJoined(instruction.topic, instruction.head, instruction.body, TmqttQoS::AtMostOnce, false);
}

}  // namespace

TAgentDataProcess::TAgentDataProcess(const TMaquina& maquina, TProcRegLog3 logProc, IAgentPublisher& mqttCli,
                                     TResumoMemCache& resumos)
    : maquina(maquina),
      mqttCli(mqttCli),
      resumos(resumos),
      ProcRegisterLog(std::move(logProc)),
      h1Notifier(maquina.Serial(), mqttCli),
      alarmeNotifier(maquina.Serial(), mqttCli) {
    scripter.setConstantResolver([this](const QString& name) { return ruleConstant(name); });
    loadRegrasFromDisk();
}

// Every rule is a constant of the scripts, named by its key without a leading "_", whose
// value is the rule's stored value, trimmed. Scripts read only a few, so they are looked up
// when read rather than defined before every run.
std::optional<ScriptValue> TAgentDataProcess::ruleConstant(const QString& name) const {
    const QString key = name.toUpper();
    const TRegra* regra = _regras.find(key);
    if (!regra || regra->Nome().startsWith(u'_')) regra = _regras.find(QString(u'_' + key));
    if (!regra) return std::nullopt;
    return ScriptValue::String(text::Trim(regra->Valor().atualBruto()));
}

TAgentDataProcess::~TAgentDataProcess() {
    // A power-off summary still waiting for its pauses is written now rather than lost.
    try {
        flushPoweroff();
    } catch (const std::exception& error) {
        RegisterLog(QStringLiteral("[TAgentDataProcess.Destroy] ") + ErrorMessage(error), true);
    }
}

void TAgentDataProcess::flushPoweroff() {
    while (FPoweroffStage != PoweroffStage::None) runPoweroffStage();
}

void TAgentDataProcess::RegisterLog(const QString& message, bool danger) const {
    if (ProcRegisterLog) ProcRegisterLog(message, danger);
}

// ---- the main loop

void TAgentDataProcess::run(const QString& socketData) {
    // The step reached, for the error log; a plain text so that marking it costs nothing.
    const char* step = "9.1";
    try {
        std::lock_guard lock(_regrasLock);
        const TPublicationBatch batch(mqttCli);
        const Clock::TSameInstant instant;
        step = "9.2";
        if (_regras.dict().empty()) return;
        step = "9.3";
        QList<QStringList> lines = preProcessor.Execute(socketData);
        step = "9.4";
        prefetchRegrasOf(lines);
        for (QStringList& line : lines) {
            step = "9.4.1";
            for (QString& pair : line) {
                step = "9.4.1.1";
                try {
                    step = "9.4.1.2";
                    const qsizetype equals = EqualsSignOf(pair);
                    TRegra& regra = findOrCreateRegra(text::Trim(QStringView(pair).left(equals)));
                    processValue(regra, TakeValue(std::move(pair), equals));
                    step = "9.4.1.3";
                } catch (const std::exception& error) {
                    RegisterLog(QStringLiteral("[TAgentDataProcess::run] ") + ErrorMessage(error), true);
                }
            }
            step = "9.4.2";
        }
        step = "9.5";
        afterLines();
        step = "9.6";
    } catch (const std::exception& error) {
        RegisterLog(QStringLiteral("[TAgentDataProcess.run] StackTrace: ") + QLatin1StringView(step) +
                        QStringLiteral(" | Erro: ") + ErrorMessage(error),
                    false);
    }
}

// With many machines, a machine's next line finds its rules cold, and each value would wait
// for its rule's memory in turn. Asking for the rules of a short batch first lets those waits
// overlap; a long batch finds them warm after its first lines anyway.
void TAgentDataProcess::prefetchRegrasOf(const QList<QStringList>& lines) const {
    constexpr qsizetype ShortBatch = 4;
    if (lines.size() > ShortBatch) return;
    QVarLengthArray<const TRegra*, 32> found;
    for (const QStringList& line : lines)
        for (const QString& pair : line) {
            const QStringView tag = text::Trim(QStringView(pair).left(EqualsSignOf(pair)));
            if (const TRegra* regra = TRegra::IsKey(tag) ? _regras.find(tag) : nullptr) {
                regra->prefetch();
                found.append(regra);
            }
        }
    for (const TRegra* regra : found) regra->prefetchParts();
    for (const TRegra* regra : found) regra->prefetchValueTexts();
}

// Tags are looked up under the key their rule gets, so the rule created for an unknown tag
// is found again by the tag's next value.
TRegra& TAgentDataProcess::findOrCreateRegra(QStringView tag) {
    if (TRegra* existing = TRegra::IsKey(tag) ? _regras.find(tag) : _regras.find(TRegra::KeyOf(tag.toString())))
        return *existing;
    std::unique_ptr<TRegra> created = TRegra::Factory(tag.toString());
    created->Ativo = true;
    created->setGerarNovoRegistro(false);
    created->IntervaloMinimo = 2000;
    created->EnvioValoresRepetidos = false;
    created->setLogProc(ProcRegisterLog);
    created->setMaquinaSerial(maquina.Serial());
    return _regras.add(std::move(created));
}

void TAgentDataProcess::processValue(TRegra& regra, const QString& valor) { updateRegra(regra, valor, 0); }

void TAgentDataProcess::updateRegra(TRegra& regra, const QString& valor, int depth) {
    if (IsUnavailable(valor) || depth >= MaxDependencyDepth) return;
    runScriptOf(regra, valor);
    notifyRegra(regra, false);
    publishRegra(regra, mqttCli, FTagMTConnectDict, false);
    // Read-only: iterating a non-const QList detaches it, an allocation per value.
    for (TRegra* dependent : std::as_const(regra.regras()))
        updateRegra(*dependent, dependent->Valor().atualBruto(), depth + 1);
}

void TAgentDataProcess::runScriptOf(TRegra& regra, QString valor) {
    if (!text::Trim(QStringView(regra.Script)).isEmpty()) valor = scriptResult(regra, valor);
    regra.update(valor);
    flagResumoIfNeeded(regra);
}

QString TAgentDataProcess::scriptResult(TRegra& regra, const QString& valor) {
    static const QString prefix = QStringLiteral("[TAgentDataProcess::runScriptOf()]");
    try {
        scripter.setSource(regra.Script);
        scripter.defineConstant(QStringLiteral("_VALORATUAL"), ScriptValue::String(text::Trim(valor)));
        return scripter.execute().toText();
    } catch (const ScriptCompileError& error) {
        RegisterLog(prefix + QStringLiteral("  Compilation error: ") + error.message() + QStringLiteral(". Regra ") +
                        regra.OriginalName(),
                    false);
        TBrelkScripter::publishScriptError(error.message(), maquina, regra, _regras, mqttCli);
        return QString::fromLatin1(ScriptErrorValue);
    } catch (const std::exception& error) {
        RegisterLog(prefix + QStringLiteral(" Catastrophic error: ") + ErrorMessage(error) +
                        QStringLiteral(". Regra ") + regra.OriginalName() + QStringLiteral(" valor: ") + valor,
                    false);
        return valor;
    }
}

void TAgentDataProcess::flagResumoIfNeeded(const TRegra& regra) {
    if (!shouldCreateResumoFlag && regra.GerarNovoRegistro() && regra.Valor().alterou() &&
        !text::Trim(regra.IdTagReferencia).isEmpty())
        shouldCreateResumoFlag = true;
}

void TAgentDataProcess::notifyRegra(TRegra& regra, bool isAResend) {
    TNotifier* notifier = regra.Nome() == H1Name       ? static_cast<TNotifier*>(&h1Notifier)
                          : regra.Nome() == AlarmeName ? static_cast<TNotifier*>(&alarmeNotifier)
                                                       : nullptr;
    if (!notifier) return;
    notifier->updateValue(regra.Valor().atualBruto());
    if (regra.canBePublished(isAResend)) notifier->publish();
}

void TAgentDataProcess::publishRegra(TRegra& regra, IAgentPublisher& mqttCli, const TTagMTConnectDict& TagMTConnectDict,
                                     bool isAResend) {
    if (!mqttCli.IsConnected()) return;
    const TRegraPublishInstructions instructions = regra.getPublishInstructions(TagMTConnectDict, false, isAResend);
    PublishAll(instructions, mqttCli);
    if (!instructions.isEmpty()) regra.sended();
}

void TAgentDataProcess::publishRegraUnconstrained(const TRegra& regra, IAgentPublisher& mqttCli,
                                                  const TTagMTConnectDict& TagMTConnectDict) {
    PublishAll(regra.getPublishInstructions(TagMTConnectDict, true, false), mqttCli);
}

// ---- summaries

void TAgentDataProcess::createResumoIfFlagged() {
    std::lock_guard lock(_regrasLock);
    if (!shouldCreateResumoFlag) return;
    shouldCreateResumoFlag = false;
    try {
        writeResumo(Clock::now());
    } catch (...) {
        // The cache kept the summary; posting keeps the next tick from writing it again.
        postChangesToRegras();
        throw;
    }
    postChangesToRegras();
}

void TAgentDataProcess::writeResumo(const QDateTime& timestampResumo) {
    std::lock_guard lock(_regrasLock);
    TResumo resumo;
    bool valid = false;
    TRegras::forEach(_regras.withRefList(), [&](TRegra& regra) {
        resumo.addLine(maquina.Serial(), regra, timestampResumo);
        valid = valid || (regra.Valor().alterou() && regra.GerarNovoRegistro());
    });
    if (valid) resumos.save(std::move(resumo));
}

void TAgentDataProcess::postChangesToRegras() {
    std::lock_guard lock(_regrasLock);
    _regras.forEach([](TRegra& regra) { regra.Valor().post(); });
}

void TAgentDataProcess::resendValues() {
    {
        std::lock_guard lock(_regrasLock);
        if (!mqttCli.IsConnected()) return;
        _regras.forEach([&](TRegra& regra) {
            notifyRegra(regra, true);
            publishRegra(regra, mqttCli, FTagMTConnectDict, true);
        });
    }
    h1Notifier.sanitizeSubscriptions();
    alarmeNotifier.sanitizeSubscriptions();
}

void TAgentDataProcess::createPoweroffResumo() {
    // A power-off still pending (the link dropped twice within two seconds) completes first.
    flushPoweroff();
    std::lock_guard lock(_regrasLock);
    TRegra* h1 = _regras.find(H1Name);
    if (!h1) return;
    if (h1->Valor().atual() != PowerOff) h1->update(QStringLiteral("-1"));
    publishRegra(*h1, mqttCli, FTagMTConnectDict, false);
    schedulePoweroffStage(PoweroffStage::Notify);
}

void TAgentDataProcess::schedulePoweroffStage(PoweroffStage stage) {
    FPoweroffStage = stage;
    const quint64 generation = ++FPoweroffGeneration;
    QTimer::singleShot(Timing::get().poweroffStep, &FPoweroffTimers, [this, generation] {
        if (generation != FPoweroffGeneration || FPoweroffStage == PoweroffStage::None) return;
        boundary::AtBoundary(
            QStringLiteral("[TAgentDataProcess.createPoweroffResumo]"),
            [this](const QString& message, bool danger) { RegisterLog(message, danger); },
            [this] { runPoweroffStage(); });
    });
}

void TAgentDataProcess::runPoweroffStage() {
    std::lock_guard lock(_regrasLock);
    const PoweroffStage stage = std::exchange(FPoweroffStage, PoweroffStage::None);
    ++FPoweroffGeneration;
    TRegra* h1 = _regras.find(H1Name);
    if (!h1) return;
    if (stage == PoweroffStage::Notify) {
        notifyRegra(*h1, false);
        if (h1->Valor().alterou()) schedulePoweroffStage(PoweroffStage::Resumo);
    } else if (stage == PoweroffStage::Resumo) {
        writeResumo(Clock::now());
        postChangesToRegras();
    }
}

// ---- rule sets

void TAgentDataProcess::loadRegrasFromDisk() {
    RegisterLog(QStringLiteral("Carregando regras do disco"), false);
    try {
        _regras.fromJSON(maquina.Serial().isEmpty() ? QString() : TFiles::readRegrasFile(maquina.Serial()));
    } catch (const std::exception& error) {
        RegisterLog(QStringLiteral("Erro ao carregar regras do disco: ") + ErrorMessage(error), true);
    }
    setMaquinaSerialRegras();
    setPreProcessor();
}

void TAgentDataProcess::setRegras(const QString& jsonContent) {
    RegisterLog(QStringLiteral("Regras recebidas via MQTT"), false);
    std::lock_guard lock(_regrasLock);
    try {
        _regras.fromJSON(jsonContent);
        setMaquinaSerialRegras();
        if (!_regras.json().isEmpty() && !maquina.Serial().isEmpty())
            TFiles::writeRegrasFile(maquina.Serial(), _regras.json());
    } catch (const std::exception& error) {
        RegisterLog(QStringLiteral("Erro ao preencher regras: ") + ErrorMessage(error), true);
        // A set installed before the failure still needs its serial for its topics.
        setMaquinaSerialRegras();
    }
    setPreProcessor();
}

void TAgentDataProcess::setMaquinaSerialRegras() {
    _regras.forEach([&](TRegra& regra) {
        regra.setLogProc(ProcRegisterLog);
        try {
            regra.setMaquinaSerial(maquina.Serial());
        } catch (const std::exception& error) {
            RegisterLog(QStringLiteral("[TAgentDataProcess] ") + ErrorMessage(error), true);
        }
    });
}

void TAgentDataProcess::setPreProcessor() {
    preProcessor.clearTagEspecialList();
    TRegras::forEach(_regras.specialList(),
                     [&](TRegra& regra) { preProcessor.AddTagEspecialList(regra.OriginalName()); });
}

// ---- last values

void TAgentDataProcess::setLastValuesRegras(const QString& jsonContent,
                                            const std::optional<TResumo>& lastResumoInMemory) {
    if (lastValuesSetted) return;
    // Read whole before any is applied: a damaged element leaves the rules untouched.
    const std::optional<QList<payloads::TLastValue>> values = payloads::ParseLastValues(jsonContent);
    if (!values) return;
    std::lock_guard lock(_regrasLock);
    if (lastResumoInMemory && !values->isEmpty() && lastResumoInMemory->getDate() > values->first().dataHora) {
        setLastValuesFromResumo(lastResumoInMemory);
        return;
    }
    for (const payloads::TLastValue& value : *values) applyLastValue(value.regra, value.valor, value.dataHora);
}

void TAgentDataProcess::setLastValuesFromResumo(const std::optional<TResumo>& resumo) {
    std::lock_guard lock(_regrasLock);
    if (lastValuesSetted || !resumo) return;
    for (const QString& line : resumo->lines())
        applyLastValue(TResumo::getRuleName(line), TResumo::getRuleValue(line), resumo->getDate());
    lastValuesSetted = true;
}

void TAgentDataProcess::applyLastValue(const QString& name, const QString& valor, const QDateTime& timestamp) {
    TRegra* regra = _regras.find(name);
    if (!regra) return;
    regra->update(regra->Nome() == H1Name ? StateCode(valor) : valor);
    regra->Valor().getTempoAcumulado(timestamp);
    regra->Valor().post();
}

void TAgentDataProcess::initializeRegras() {
    std::lock_guard lock(_regrasLock);
    _regras.forEach([](TRegra& regra) { regra.update(QString()); });
}

void TAgentDataProcess::initializeRegrasAndWriteResumo(const QDateTime& timestampResumo) {
    std::lock_guard lock(_regrasLock);
    initializeRegras();
    writeResumo(timestampResumo);
    postChangesToRegras();
}

void TAgentDataProcess::readTabReferencia(const QString& payload) {
    std::lock_guard lock(_regrasLock);
    ::readTabReferencia(payload, FTagMTConnectDict, ProcRegisterLog);
}

bool TAgentDataProcess::hasRegras() const {
    std::lock_guard lock(_regrasLock);
    return !_regras.dict().empty();
}

std::unique_ptr<TTimerThreadEx> TAgentDataProcess::makeTick(TTimerThreadEx::TNotifyEvent tick) {
    return std::make_unique<TTimerThreadEx>(Timing::get().dataProcessTick, std::move(tick), &_regrasLock,
                                            TTimerRepeat::Repeating, TTimerStart::Paused, ProcRegisterLog);
}

void TAgentDataProcess::subscribe(const QString& payload) {
    try {
        const std::optional<payloads::TSubscription> subscription = payloads::ParseSubscribe(payload);
        if (subscription && subscription->expiry > Clock::nowUtc()) subscribe(subscription->id, subscription->expiry);
    } catch (const std::exception& error) {
        RegisterLog(u'[' + maquina.Serial() + QStringLiteral("/SUBSCRIBE] Erro: ") + ErrorMessage(error), false);
    }
}

void TAgentDataProcess::subscribe(const QString& id, const QDateTime& ttl) {
    h1Notifier.subscribe(id, ttl);
    alarmeNotifier.subscribe(id, ttl);
}
