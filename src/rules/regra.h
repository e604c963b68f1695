#pragma once

#include "rules/change_history.h"
#include "rules/regra_valor.h"
#include "rules/tag_mtconnect.h"
#include "util/log_types.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>

#include <memory>
#include <optional>

// One publication a rule hands to the publisher: topic and payload. The payload is the head
// and the body joined; a value goes out behind a head that does not change (a rule's "NAME|")
// without the joined text being built for every value.
struct TRegraPublishInstruction {
    QString topic;
    QString body;
    QString head = {};

    static TRegraPublishInstruction Create(const QString& topic, const QString& payload) { return {topic, payload}; }
    QString payload() const { return head + body; }
    bool operator==(const TRegraPublishInstruction& other) const {
        return topic == other.topic && payload() == other.payload();
    }
};

// A rule makes at most four publications at a time: kept inline, no allocation per value.
using TRegraPublishInstructions = QVarLengthArray<TRegraPublishInstruction, 4>;

// The names that select a rule kind, in this order.
enum class EnumRegraNome { C1, D1, H1, HORIMETRO, ALARME, MENSAGEM };

// One named value derived from the machine's data: it keeps the value, logs each change in
// a history kept on disk, decides whether the value may be published now (minimum interval,
// repeated values, heartbeat) and builds the publications for it. No lock of its own: the
// owning agent's rules mutex guards every operation.
class TRegra {
public:
    // When the rule was last published.
    class TPublishConstraint {
    public:
        bool canBePublished(const TRegra& regra, bool isAResend) const;
        void sended();
        // Local time; invalid while the rule was never published.
        QDateTime lastSentTimestamp() const;

    private:
        // Milliseconds since the epoch, compared on every value: cheaper than a local time.
        std::optional<qint64> _lastSentTimestamp;
    };

    static constexpr int MaxHistoryEntries = 1000;
    static constexpr int MaxValueLength = 130;

private:
    // What a value reads (these fields, then the public settings below up to Script) sits in
    // the first four cache lines, as the constructor checks: a machine's rules are cold when
    // its next line comes, and each line of the object a value touches costs a miss.
    std::unique_ptr<TRegraValor> FValor;
    TPublishConstraint _publishConstraint;
    QString FNome;
    QString FOriginalName;
    QString FDadosTopic;     // every value goes there: made once per serial
    QString FDadosHead;      // "NAME|", in front of every value published there
    QList<TRegra*> _regras;  // dependents, not owned
    TChangeHistory FChangeHistory{MaxHistoryEntries};
    mutable bool FHistoryChanged = false;  // since it was loaded or saved
    bool FGerarNovoRegistro = false;

public:
    bool Ativo = true;
    int IntervaloMinimo = 0;
    int IntervaloMaximo = 0;
    bool EnvioValoresRepetidos = true;
    bool TagEspecial = false;
    QString Script;
    QString IdTagReferencia;
    QString Protocolo;
    QString ProtocoloParametro;

    explicit TRegra(const QString& nomeRegra);
    virtual ~TRegra();
    TRegra(const TRegra&) = delete;
    TRegra& operator=(const TRegra&) = delete;

    // The key a rule of this name has: trimmed, upper-cased, one leading "_" removed.
    static QString KeyOf(const QString& nomeRegra);
    // Whether a trimmed name is its own key already (most tags are): no key need be made.
    static bool IsKey(QStringView nomeRegra);

    // A rule of the kind the name selects (letter case ignored, name not trimmed).
    static std::unique_ptr<TRegra> Factory(const QString& nomeRegra);
    // A rule filled from one rule object; throws MeltrixError on a missing or mistyped key.
    static std::unique_ptr<TRegra> Factory(const QJsonObject& json);

    virtual TRegraPublishInstructions buildPublishInstructions() const;
    virtual QString translateValue(const QString& v) const { return v; }
    virtual void update(const QString& valor);

    // Hints that a value is coming, in two steps, the second reading what the first fetched:
    // the object, then where the next history entry goes. Nothing changes. Each earns its place
    // in pipeline_bench's BM_ColdRuleSets; the value object's, the topic's, the head's and the
    // value texts' hints showed no gain there and were removed.
    void prefetch() const;
    void prefetchHistoryEnd() const;

    bool canBePublished(bool isAResend) const;
    TRegraPublishInstructions getPublishInstructions(const TTagMTConnectDict& TagMTConnectDict, bool skipConstraints,
                                                     bool isAResend) const;
    void sended();
    QString toJSON() const { return json; }
    QString getChangeHistory() const;
    void attachValueFrom(const TRegra& regra);

    const QString& Nome() const { return FNome; }
    const QString& OriginalName() const { return FOriginalName; }
    TRegraValor& Valor() { return *FValor; }
    const TRegraValor& Valor() const { return *FValor; }
    QStringList changeHistory() const { return FChangeHistory.lines(); }  // newest first
    const TPublishConstraint& publishConstraint() const { return _publishConstraint; }

    bool GerarNovoRegistro() const { return FGerarNovoRegistro; }
    void setGerarNovoRegistro(bool gerar);

    const QString& maquinaSerial() const { return _maquinaSerial; }
    // Loads the change history file of the new serial when it exists; a file that exists
    // but cannot be read throws MeltrixError.
    void setMaquinaSerial(const QString& serial);

    // Where a history file that cannot be saved on destruction is reported.
    void setLogProc(TProcRegLog3 logProc) { FLogProc = std::move(logProc); }

    // Empty while the rule has no machine serial.
    QString historyFilePath() const;
    // Writes the change history file; throws MeltrixError when it cannot.
    void saveChangeHistory() const;

    QList<TRegra*>& regras() { return _regras; }
    const QList<TRegra*>& regras() const { return _regras; }

protected:
    // Adds a change-history entry when the last update changed the last seen value.
    void doCache(const QString& cacheAnteriorBruto);
    // The publication of a value on the machine's DADOS topic: "NAME|value".
    TRegraPublishInstruction dadosInstruction(const QString& value) const;

private:
    FnValueTranslation OwnTranslation() const;
    void loadChangeHistory();

    QString json;
    QString _maquinaSerial;
    TProcRegLog3 FLogProc;
};
