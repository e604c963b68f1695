#include "pipeline/agent_data_process.h"

#include "messaging/payloads.h"
#include "pipeline/tag_table_reader.h"
#include "settings/maquina.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/text.h"
#include "util/timing.h"

#include <QVarLengthArray>

#include <algorithm>
#include <utility>

namespace {

const QString H1Name = QStringLiteral("H1");
const QString PowerOff = QStringLiteral("POWER_OFF");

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

}  // namespace

TAgentDataProcess::TAgentDataProcess(const TMaquina& maquina, TProcRegLog3 logProc, IAgentPublisher& mqttCli,
                                     TResumoMemCache& resumos)
    : maquina(maquina), mqttCli(mqttCli), ProcRegisterLog(std::move(logProc)), FResumos(maquina, _regras, resumos) {
    FLoader.loadRegrasFromDisk();
}

TAgentDataProcess::~TAgentDataProcess() {
    // A power-off summary still waiting for its pauses is written now rather than lost.
    try {
        flushPoweroff();
    } catch (const std::exception& error) {
        RegisterLog(QStringLiteral("[TAgentDataProcess.Destroy] ") + ErrorMessage(error), true);
    }
}

void TAgentDataProcess::RegisterLog(const QString& message, bool danger) const {
    if (ProcRegisterLog) ProcRegisterLog(message, danger);
}

// ---- the stages of a chunk

void TAgentDataProcess::run(const QString& socketData) {
    TPublicationBatch batch(mqttCli);
    runStages(socketData);
    // After the rules mutex is released: the socket write holds up no tick and no other caller.
    batch.release();
}

void TAgentDataProcess::runStages(const QString& socketData) {
    // The step reached, for the error log; a plain text so that marking it costs nothing.
    const char* step = "9.1";
    try {
        std::lock_guard lock(_regrasLock);
        const Clock::TSameInstant instant;
        step = "9.2";
        if (_regras.dict().empty()) return;
        step = "9.3";
        QList<QStringList> lines = preProcessor.Execute(socketData);
        step = "9.4";
        prefetchRegrasOf(lines);
        for (QStringList& line : lines) updateLine(line);
        step = "9.5";
        afterLines();
        step = "9.6";
    } catch (const std::exception& error) {
        RegisterLog(QStringLiteral("[TAgentDataProcess.run] StackTrace: ") + QLatin1StringView(step) +
                        QStringLiteral(" | Erro: ") + ErrorMessage(error),
                    false);
    }
}

// Find rules, update, publish, for each entry of the line; a failed entry is logged and the
// next one goes on.
void TAgentDataProcess::updateLine(QStringList& line) {
    for (QString& entry : line) {
        try {
            const qsizetype equals = EqualsSignOf(entry);
            TRegra& regra = findOrCreateRegra(text::Trim(QStringView(entry).left(equals)));
            FUpdate.updateRegra(regra, TakeValue(std::move(entry), equals));
        } catch (const std::exception& error) {
            RegisterLog(QStringLiteral("[TAgentDataProcess::run] ") + ErrorMessage(error), true);
        }
    }
}

// With many machines, a machine's next line finds its rules cold, and each value would wait
// for its rule's memory in turn. Asking for the rules of a short batch first lets those waits
// overlap; a long batch finds them warm after its first lines anyway (pipeline_bench's
// BM_ColdRuleSets: without these hints a line of 10 values takes about twice as long).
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
    for (const TRegra* regra : found) regra->prefetchHistoryEnd();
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

// ---- summaries and the re-send pass

void TAgentDataProcess::createResumoIfFlagged() {
    std::lock_guard lock(_regrasLock);
    FResumos.createResumoIfFlagged();
}

void TAgentDataProcess::resendValues() {
    {
        std::lock_guard lock(_regrasLock);
        if (!mqttCli.IsConnected()) return;
        _regras.forEach([&](TRegra& regra) {
            FUpdate.notifyRegra(regra, true);
            FUpdate.publishRegra(regra, true);
        });
    }
    FUpdate.sanitizeSubscriptions();
}

QStringList TAgentDataProcess::quarantinedRules() const {
    std::lock_guard lock(_regrasLock);
    return FScripts.quarantined();
}

TAgentDataProcess::TScriptCounts TAgentDataProcess::scriptCounts() const {
    std::lock_guard lock(_regrasLock);
    return {FScripts.runs(), FScripts.runsStoppedAtALimit(), FScripts.quarantined()};
}

// ---- power-off

void TAgentDataProcess::createPoweroffResumo() { FPoweroff.start(); }

void TAgentDataProcess::flushPoweroff() { FPoweroff.flush(); }

TPoweroffSequence::TSteps TAgentDataProcess::poweroffSteps() {
    return {
        .publish =
            [this] {
                std::lock_guard lock(_regrasLock);
                TRegra* h1 = _regras.find(H1Name);
                if (!h1) return false;
                if (h1->Valor().atual() != PowerOff) h1->update(QStringLiteral("-1"));
                FUpdate.publishRegra(*h1, false);
                return true;
            },
        .notify =
            [this] {
                std::lock_guard lock(_regrasLock);
                TRegra* h1 = _regras.find(H1Name);
                if (!h1) return false;
                FUpdate.notifyRegra(*h1, false);
                return h1->Valor().alterou();
            },
        .writeResumo =
            [this] {
                std::lock_guard lock(_regrasLock);
                if (!_regras.find(H1Name)) return;
                FResumos.writeResumo(Clock::now());
                FResumos.postChangesToRegras();
            },
    };
}

// ---- rule sets and last values

void TAgentDataProcess::setRegras(const QString& jsonContent) {
    RegisterLog(QStringLiteral("Regras recebidas via MQTT"), false);
    QString document;
    {
        std::lock_guard lock(_regrasLock);
        const QString installed = _regras.jsonSHA1();
        document = FLoader.install(jsonContent);
        // Whatever replaced rules changed the digest; the quarantine knows rules by address.
        if (_regras.jsonSHA1() != installed) FScripts.regrasReplaced();
    }
    FLoader.cache(document);
}

void TAgentDataProcess::setLastValuesRegras(const QString& jsonContent,
                                            const std::optional<TResumo>& lastResumoInMemory) {
    if (FLastValues.seeded()) return;
    // Read whole before any is applied: a damaged element leaves the rules untouched.
    const std::optional<QList<payloads::TLastValue>> values = payloads::ParseLastValues(jsonContent);
    if (!values) return;
    std::lock_guard lock(_regrasLock);
    FLastValues.setLastValuesRegras(*values, lastResumoInMemory);
}

void TAgentDataProcess::setLastValuesFromResumo(const std::optional<TResumo>& resumo) {
    std::lock_guard lock(_regrasLock);
    FLastValues.setLastValuesFromResumo(resumo);
}

void TAgentDataProcess::initializeRegrasAndWriteResumo(const QDateTime& timestampResumo) {
    std::lock_guard lock(_regrasLock);
    _regras.forEach([](TRegra& regra) { regra.update(QString()); });
    FResumos.writeResumo(timestampResumo);
    FResumos.postChangesToRegras();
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

// ---- subscriptions

void TAgentDataProcess::subscribe(const QString& payload) {
    try {
        const std::optional<payloads::TSubscription> subscription = payloads::ParseSubscribe(payload);
        if (subscription && subscription->expiry > Clock::nowUtc()) subscribe(subscription->id, subscription->expiry);
    } catch (const std::exception& error) {
        RegisterLog(u'[' + maquina.Serial() + QStringLiteral("/SUBSCRIBE] Erro: ") + ErrorMessage(error), false);
    }
}

void TAgentDataProcess::subscribe(const QString& id, const QDateTime& ttl) { FUpdate.subscribe(id, ttl); }
