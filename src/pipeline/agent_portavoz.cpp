/*
 * Answers the cloud's questions about one machine's rules by reading the data process's rule set
 * under its rules mutex and publishing on that machine's topics. Each question is keyed by a rule
 * name, which is trimmed and upper-cased. An empty key asks about the whole set. Every publication
 * goes through publish, at QoS 0 and not retained. The current-state array is built by hand from
 * ordered members, so that the field order is fixed.
 */
#include "pipeline/agent_portavoz.h"

#include "pipeline/agent_data_process.h"
#include "pipeline/rule_publication.h"
#include "publishing/topics.h"
#include "settings/maquina.h"
#include "util/text.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A JSON string literal with the standard escapes.
QString JsonString(const QString& text) {
    // Wrapping the text in a one-element array lets Qt do the escaping. For a"b the compact
    // document is ["a\"b"], 8 characters, and mid(1, 6) keeps "a\"b", quotes included.
    const QString array = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    return array.mid(1, array.size() - 2);
}

// A JSON object whose members keep the given order (the cloud reads them in this order).
QString OrderedObject(std::initializer_list<std::pair<const char*, QString>> members) {
    QStringList parts;
    // Member names go in verbatim between quotes, so they must be plain names that need no
    // escaping. Only the values pass through JsonString.
    for (const auto& [name, value] : members)
        parts << u'"' + QLatin1String(name) + QStringLiteral("\":") + JsonString(value);
    return u'{' + parts.join(u',') + u'}';
}

}  // namespace

TAgentPortavoz::TAgentPortavoz(IAgentPublisher& mqttCli, const TMaquina& maquina, TAgentDataProcess& dataProcess,
                               TProcRegLog3 logProc)
    : mqttCli(mqttCli), maquina(maquina), dataProcess(dataProcess), FLog(std::move(logProc)) {}

void TAgentPortavoz::publish(const QString& topic, const QString& payload) {
    mqttCli.Publish(topic, payload, TmqttQoS::AtMostOnce, false);
}

void TAgentPortavoz::talkAboutRegras(const QString& key) {
    // Only the key is trimmed here, not upper-cased, so the blank check sees the key as sent. The
    // lookup below upper-cases it.
    const QString trimmed = text::Trim(key);
    std::lock_guard lock(dataProcess.regrasLock());
    if (trimmed.isEmpty()) {
        publish(topics::Regras(maquina.Serial()), dataProcess.regras().json());
        return;
    }
    if (const TRegra* regra = dataProcess.regras().find(trimmed.toUpper()))
        publish(topics::Regras(maquina.Serial()), regra->toJSON());
}

// Unlike talkAboutRegras, a blank key publishes nothing here, and the answer goes to the Response
// topic. The mutex is taken only after the blank check.
void TAgentPortavoz::talkAboutRegrasChangeLog(const QString& key) {
    const QString nome = text::Trim(key).toUpper();
    if (nome.isEmpty()) return;
    std::lock_guard lock(dataProcess.regrasLock());
    if (const TRegra* regra = dataProcess.regras().find(nome))
        publish(topics::Response(maquina.Serial()), regra->getChangeHistory());
}

void TAgentPortavoz::talkAboutValues(const QString& key) {
    const QString nome = text::Trim(key).toUpper();
    std::lock_guard lock(dataProcess.regrasLock());
    // A blank key republishes every rule regardless of its publish constraints, then the
    // current-state array. A named rule gets only its own publications, and an unknown name gets
    // nothing.
    if (nome.isEmpty()) {
        dataProcess.regras().forEach([&](TRegra& regra) {
            rule_publication::PublishRegraUnconstrained(regra, mqttCli, dataProcess.tagTable());
        });
        PublishCurrentStateAsJson();
        return;
    }
    if (const TRegra* regra = dataProcess.regras().find(nome))
        rule_publication::PublishRegraUnconstrained(*regra, mqttCli, dataProcess.tagTable());
}

void TAgentPortavoz::PublishCurrentStateAsJson() {
    std::lock_guard lock(dataProcess.regrasLock());
    QStringList elements;
    QStringList missing;
    // Only rules in the reference list take part. Each one's reference tag must be in the tag
    // table, or the whole array is dropped rather than published with gaps. For example, with two
    // referenced rules and one tag missing, nothing is published and the missing identifier is
    // logged with the danger flag set.
    TRegras::forEach(dataProcess.regras().withRefList(), [&](TRegra& regra) {
        const auto tag = dataProcess.tagTable().constFind(regra.IdTagReferencia);
        if (tag == dataProcess.tagTable().constEnd()) {
            missing << regra.IdTagReferencia;
            return;
        }
        elements << OrderedObject({{"serial", maquina.Serial()},
                                   {"tagid", regra.IdTagReferencia},
                                   {"name", tag->Name},
                                   {"description", tag->Description},
                                   {"unit", tag->Unit},
                                   {"value", regra.Valor().atual()}});
    });
    if (!missing.isEmpty()) {
        FLog(QStringLiteral("[TAgentPortavoz.PublishCurrentStateAsJson] Tags sem entrada na tabela de referência: ") +
                 missing.join(QStringLiteral(", ")) + QStringLiteral(". JSON não publicado."),
             true);
        return;
    }
    // With no referenced rules, missing stays empty and "[]" is published.
    publish(topics::Json(maquina.Serial()), u'[' + elements.join(u',') + u']');
}
