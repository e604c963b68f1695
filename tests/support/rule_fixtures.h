/*
 * Builds JSON inputs for rule tests: RuleObject gives a rule with a default for each of its twelve
 * keys, RulesDocument wraps rule objects under "array", TagTableDocument writes rows as objects,
 * and Triggers makes the "Gatilhos" entries; documents come out as compact UTF-8 text.
 */
#pragma once

#include "rules/regra.h"
#include "support/qt_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// A complete rule object with every required key; tests override what they exercise.
inline QJsonObject RuleObject(const QString& nome, QJsonObject overrides = {}) {
    QJsonObject object{
        {"Nome", nome},
        {"EnvioValoresRepetidos", false},
        {"TagEspecial", false},
        {"Ativo", true},
        {"IntervaloMinimo", 0},
        {"IntervaloMaximo", 0},
        {"Script", ""},
        {"Protocolo", ""},
        {"ProtocoloParametro", ""},
        {"IdTagReferencia", ""},
        {"GerarNovoRegistro", false},
        {"Gatilhos", QJsonArray{}},
    };
    // Each override replaces the default of the same key or adds a new key; for example, overrides
    // of {{"Script","x"}} keep the other eleven defaults and replace only "Script".
    for (auto it = overrides.begin(); it != overrides.end(); ++it) object[it.key()] = it.value();
    return object;
}

inline void PrintTo(const TRegraPublishInstruction& instruction, std::ostream* out) {
    *out << instruction.topic.toStdString() << " <- " << instruction.payload().toStdString();
}

// A rule-set document from rule objects.
inline QString RulesDocument(const QJsonArray& rules) {
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"array", rules}}).toJson(QJsonDocument::Compact));
}

// A tag-table document (TABREFERENCIA) from rows of id, name, description and unit.
inline QString TagTableDocument(const QList<QStringList>& rows) {
    QJsonArray table;
    // Each row must hold at least four strings, because row[0] to row[3] are read without a check.
    for (const QStringList& row : rows)
        table.append(QJsonObject{{"tag", row[0]}, {"name", row[1]}, {"description", row[2]}, {"unit", row[3]}});
    return QString::fromUtf8(QJsonDocument(table).toJson(QJsonDocument::Compact));
}

// Each name becomes an object with the single key "Nome", in the order given.
inline QJsonArray Triggers(std::initializer_list<const char*> names) {
    QJsonArray gatilhos;
    for (const char* name : names) gatilhos.append(QJsonObject{{"Nome", name}});
    return gatilhos;
}
