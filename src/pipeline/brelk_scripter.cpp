/*
 * Builds and publishes the error report for a rule script. The scripter registers the script
 * functions when it is built. The report is plain text lines: the machine's identity and agent
 * version, the error, the failing rule and its value, its script between start and end markers,
 * then every rule with its value. The report goes to the machine's Erro topic at QoS 0 and is not
 * retained.
 */
#include "pipeline/brelk_scripter.h"

#include "messaging/payloads.h"
#include "pipeline/script/brelk_functions.h"
#include "publishing/agent_publisher.h"
#include "publishing/topics.h"
#include "rules/regras.h"
#include "settings/maquina.h"
#include "util/text.h"
#include "util/text_lines.h"

TBrelkScripter::TBrelkScripter() { RegisterBrelkFunctions(*this); }

QString TBrelkScripter::scriptErrorReport(const QString& message, const TMaquina& maquina, const TRegra& regra,
                                          const TRegras& regras) {
    // The empty QString entries become blank separator lines once the lines are joined.
    QStringList lines = {
        QStringLiteral("SERIAL: ") + maquina.Serial(),
        QStringLiteral("PROTOCOLO: ") + maquina.Protocolo(),
        QStringLiteral("VERSÃO MELTRIX: ") + payloads::Versao(),
        QString(),
        QStringLiteral("ERRO: ") + message,
        QString(),
        QStringLiteral("REGRA: ") + regra.Nome(),
        QStringLiteral("VALOR: ") + regra.Valor().atual(),
        QString(),
        QStringLiteral("INICIO SCRIPT:"),
    };
    // The script is trimmed first, so leading or trailing blank lines do not appear between the
    // markers.
    lines += text_lines::Split(text::Trim(regra.Script));
    lines += {QStringLiteral("TERMINO SCRIPT"), QString(), QStringLiteral("VARIAVEIS/VALOR:")};
    // These lines use each rule's atualBruto, whereas the VALOR line above uses the failing rule's
    // atual. The list covers every rule, not only referenced ones.
    regras.forEach([&](TRegra& each) { lines += each.Nome() + QStringLiteral(" = ") + each.Valor().atualBruto(); });
    return text_lines::Join(lines);
}

void TBrelkScripter::publishScriptError(const QString& message, const TMaquina& maquina, const TRegra& regra,
                                        const TRegras& regras, IAgentPublisher& mqttCli) {
    mqttCli.Publish(topics::Erro(maquina.Serial()), scriptErrorReport(message, maquina, regra, regras),
                    TmqttQoS::AtMostOnce, false);
}
