/*
 * Builds the sample documents cloud-sim publishes when no file is given. The rule set is compact
 * JSON with the rules under an "array" key. The tag table is a compact JSON array. The three
 * catalogue lists are records separated by "|", with fields separated by ";". Rules are written as
 * TSampleRule values, and RuleObject turns each into JSON, adding the fields every sample shares.
 * Each rule's IdTagReferencia is the id of one tag-table entry. The rule names are shdr-sim's
 * default tag names.
 */
#include "cloud-sim/cloud_samples.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cloud_samples {

namespace {

const QString BrelkProtocol = QStringLiteral("BrelkProtocol");

// Regras fills these by aggregate initialisation in declaration order, so reordering the fields
// changes which value lands where; script and gatilhos may be left out and stay empty.
struct TSampleRule {
    QString nome;
    QString idTagReferencia;
    QString protocoloParametro;
    bool gerarNovoRegistro = false;
    int intervaloMinimo = 0;
    int intervaloMaximo = 0;
    QString script{};
    QStringList gatilhos{};
};

QJsonObject RuleObject(const TSampleRule& rule) {
    QJsonArray gatilhos;
    // Each trigger name becomes an object {"Nome": name}, so a rule with no triggers gets an empty
    // array.
    for (const QString& nome : rule.gatilhos) gatilhos.append(QJsonObject{{QStringLiteral("Nome"), nome}});
    return {
        {QStringLiteral("Nome"), rule.nome},
        {QStringLiteral("EnvioValoresRepetidos"), false},
        {QStringLiteral("TagEspecial"), false},
        {QStringLiteral("Ativo"), true},
        {QStringLiteral("IntervaloMinimo"), rule.intervaloMinimo},
        {QStringLiteral("IntervaloMaximo"), rule.intervaloMaximo},
        {QStringLiteral("Script"), rule.script},
        {QStringLiteral("Protocolo"), BrelkProtocol},
        {QStringLiteral("ProtocoloParametro"), rule.protocoloParametro},
        {QStringLiteral("IdTagReferencia"), rule.idTagReferencia},
        {QStringLiteral("GerarNovoRegistro"), rule.gerarNovoRegistro},
        {QStringLiteral("Gatilhos"), gatilhos},
    };
}

// Run again when H1 changes, with the spindle's own last value; before the spindle has
// reported anything it stays empty instead of showing a speed of 0.
const char* const kSpindleScript =
    "var rpm: double;\n"
    "begin\n"
    "  if StringVazia(_VALORATUAL) then\n"
    "    Result := ''\n"
    "  else begin\n"
    "    rpm := StringToDouble(_VALORATUAL, 0);\n"
    "    if H1 <> '1' then rpm := 0;\n"
    "    Result := Round(rpm);\n"
    "  end;\n"
    "end.";

// Produces exactly the four keys that TabReferenciaProblem requires of every element; a null unit
// goes out as an empty string.
QJsonObject Tag(const QString& tag, const QString& name, const QString& description, const QString& unit) {
    return {{QStringLiteral("tag"), tag},
            {QStringLiteral("name"), name},
            {QStringLiteral("description"), description},
            {QStringLiteral("unit"), unit}};
}

}  // namespace

// Each rule's second field ("1" to "4") is the id of the TabReferencia entry with the same tag.
// SPINDLE alone has a script and a trigger, so a change of H1 reruns its script.
QString Regras() {
    const QList<TSampleRule> rules = {
        {QStringLiteral("H1"), QStringLiteral("1"), QStringLiteral("STATE"), true, 1000, 60000},
        {QStringLiteral("HORIMETRO"), QStringLiteral("2"), QStringLiteral("HOURS"), false, 5000, 60000},
        {QStringLiteral("ALARME"), QStringLiteral("3"), QStringLiteral("ALARM"), true, 1000, 0},
        {QStringLiteral("SPINDLE"),
         QStringLiteral("4"),
         QStringLiteral("SPEED"),
         false,
         1000,
         60000,
         QString::fromLatin1(kSpindleScript),
         {QStringLiteral("H1")}},
    };
    QJsonArray array;
    for (const TSampleRule& rule : rules) array.append(RuleObject(rule));
    // The rule array is wrapped in an object under "array" rather than published bare, unlike the
    // tag table.
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("array"), array}}).toJson(QJsonDocument::Compact));
}

QString TabReferencia() {
    const QJsonArray tags = {
        Tag(QStringLiteral("1"), QStringLiteral("Estado"), QStringLiteral("Estado da máquina"), QString()),
        Tag(QStringLiteral("2"), QStringLiteral("Horimetro"), QStringLiteral("Horas de operação"), QStringLiteral("h")),
        Tag(QStringLiteral("3"), QStringLiteral("Alarme"), QStringLiteral("Alarme ativo"), QString()),
        Tag(QStringLiteral("4"), QStringLiteral("Spindle"), QStringLiteral("Rotação do spindle"),
            QStringLiteral("rpm")),
    };
    return QString::fromUtf8(QJsonDocument(tags).toJson(QJsonDocument::Compact));
}

QString Fabricantes() { return QStringLiteral("1;Brelk|2;Acme Tools"); }

// The first field of each record is an id from Fabricantes; the second is unique among these
// records.
QString Linhas() { return QStringLiteral("1;1;Centros de usinagem|1;2;Tornos CNC|2;3;Retificadoras"); }

// The first two fields of each record repeat a (first, second) pair of Linhas, e.g. "2;3;4;RG-100"
// hangs under "2;3;Retificadoras".
QString Modelos() { return QStringLiteral("1;1;1;BK-500|1;1;2;BK-800|1;2;3;TX-200|2;3;4;RG-100"); }

}  // namespace cloud_samples
