/*
 * Implements the simulated cloud. The constructor wires the MQTT client's signals, start connects,
 * and every successful connection runs onConnected: it subscribes to three topic subtrees,
 * republishes the retained documents, then marks itself ready. Incoming messages reach onMessage,
 * which tells them apart by topic: serial requests, summary batches and last-value requests.
 * Summary batches are learned into the last-values book, optionally archived and optionally
 * acknowledged. Topics are recognised through TTopicPattern, which takes a prefix and suffix from
 * the functions in topics. All sending goes through publish, and both directions are logged
 * through report.
 */
#include "cloud-sim/cloud_simulator.h"

#include "publishing/topics.h"
#include "rules/regras.h"
#include "util/error.h"
#include "util/hex_ids.h"
#include "util/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>

#include <optional>

namespace {

using TopicOf = QString (*)(const QString&);

// How many leading characters of NewGuid follow the prefix in a new serial, e.g. "SIM" plus 10
// characters.
constexpr int kSerialDigits = 10;

// The topic with a placeholder where the parameter goes, split around it. Deriving patterns
// from the topic functions keeps the topic tree spelled in one place.
struct TTopicPattern {
    QString prefix;
    QString suffix;

    // Builds the topic with a placeholder as its parameter and splits it around the placeholder's
    // first occurrence; the placeholder itself goes into neither part.
    explicit TTopicPattern(TopicOf topicOf) {
        static const QString placeholder = QStringLiteral("\x01");
        const QString topic = topicOf(placeholder);
        const qsizetype at = topic.indexOf(placeholder);
        prefix = topic.left(at);
        suffix = topic.mid(at + placeholder.size());
    }

    // The parameter of a topic of this pattern: the serial of /IoT/{serial}/RESUMO.
    std::optional<QString> parameterOf(const QString& topic) const {
        // Requiring the topic to be strictly longer than prefix plus suffix rejects an empty
        // parameter. With "/IoT/" and "/RESUMO", "/IoT//RESUMO" (12 = 5 + 7) yields nothing, while
        // "/IoT/AB/RESUMO" (14) yields mid(5, 2) = "AB".
        if (topic.size() <= prefix.size() + suffix.size() || !topic.startsWith(prefix) || !topic.endsWith(suffix))
            return std::nullopt;
        return topic.mid(prefix.size(), topic.size() - prefix.size() - suffix.size());
    }

    // Everything below the pattern's fixed beginning: "/IoT/#" for /IoT/{serial}/RESUMO.
    QString subtreeFilter() const { return prefix + u'#'; }
};

// Built once, on first use, and reused for every message that follows.
const TTopicPattern& ResumoPattern() {
    static const TTopicPattern pattern(&topics::Resumo);
    return pattern;
}

const TTopicPattern& LastValuesGetPattern() {
    static const TTopicPattern pattern(&topics::LastValuesGet);
    return pattern;
}

// The machines' topics, the rule sets of every model and the installations' presence.
QStringList SubscriptionFilters() {
    // The ModeloRegras and AgentPresence patterns are needed only for their filters, so they are
    // built on the spot instead of kept as statics.
    return {ResumoPattern().subtreeFilter(), TTopicPattern(&topics::ModeloRegras).subtreeFilter(),
            TTopicPattern(&topics::AgentPresence).subtreeFilter()};
}

// Drops a CR before each split point, indents every line by four spaces and removes trailing blank
// lines: "a\r\nb\r\n" becomes "    a\n    b".
QString Indented(const QString& payload) {
    QStringList lines = payload.split(QStringLiteral("\n"));
    for (QString& line : lines) {
        if (line.endsWith(u'\r')) line.chop(1);
        line.prepend(QStringLiteral("    "));
    }
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    return lines.join(u'\n');
}

}  // namespace

TCloudSimulator::TCloudSimulator(TCloudSimOptions options, TSimLog log, QObject* parent)
    : QObject(parent), FOptions(std::move(options)), FLog(std::move(log)) {
    // Without a folder there is no archive. The archive's constructor throws when the folder
    // cannot be made, and that leaves this constructor too.
    if (!FOptions.summariesFolder.isEmpty()) FArchive.emplace(FOptions.summariesFolder);
    connect(&FClient, &TMqttClient::connected, this, &TCloudSimulator::onConnected);
    connect(&FClient, &TMqttClient::messageReceived, this, &TCloudSimulator::onMessage);
    // Readiness is lost on disconnect and comes back only after onConnected has subscribed and
    // republished again.
    connect(&FClient, &TMqttClient::disconnected, this, [this] {
        FReady = false;
        FLog(TSimLogKind::Warning, QStringLiteral("connection to the broker lost; reconnecting"));
    });
    connect(&FClient, &TMqttClient::error, this,
            [this](const QString& text) { FLog(TSimLogKind::Warning, QStringLiteral("broker: ") + text); });
}

void TCloudSimulator::start() {
    FLog(TSimLogKind::Notice,
         QStringLiteral("connecting to %1:%2").arg(FOptions.connection.host).arg(FOptions.connection.port));
    FClient.Connect(FOptions.connection);
}

void TCloudSimulator::stop() {
    FReady = false;
    FClient.Disconnect();
}

QString TCloudSimulator::Sha1Hex(const QString& text) { return hex_ids::Sha1(text); }

// Whitespace-only text is refused before parsing. Otherwise the document is parsed into a
// throwaway TRegras, and the MeltrixError text, if any, becomes the answer.
QString TCloudSimulator::RegrasProblem(const QString& document) {
    if (text::Trim(document).isEmpty()) return QStringLiteral("the rule set is empty");
    try {
        TRegras().fromJSON(document);
    } catch (const MeltrixError& error) {
        return error.message();
    }
    return {};
}

QString TCloudSimulator::TabReferenciaProblem(const QString& document) {
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(document.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) return parseError.errorString();
    if (!json.isArray()) return QStringLiteral("the tag table is not a JSON array");
    QSet<QString> seen;
    for (const QJsonValue& element : json.array()) {
        // A non-object element becomes an empty object and is reported as lacking "tag".
        const QJsonObject tag = element.toObject();
        for (const char* key : {"tag", "name", "description", "unit"})
            if (!tag.contains(QLatin1String(key)))
                return QStringLiteral("an element lacks \"%1\"").arg(QLatin1String(key));
        // Going through QVariant turns a numeric id and a string id into the same text, so 1 and
        // "1" count as the same tag.
        const QString id = tag.value(QLatin1String("tag")).toVariant().toString();
        if (seen.contains(id)) return QStringLiteral("the tag \"%1\" is listed twice").arg(id);
        seen.insert(id);
    }
    return {};
}

void TCloudSimulator::onConnected() {
    FLog(TSimLogKind::Notice,
         QStringLiteral("connected to %1:%2").arg(FOptions.connection.host).arg(FOptions.connection.port));
    for (const QString& filter : SubscriptionFilters()) FClient.Subscribe(filter);
    // Retained, so an agent that connects later still finds them; they are sent again on every
    // connection, since options do not change.
    publish(topics::ModeloRegras(FOptions.model), FOptions.regras, true);
    publish(topics::TabReferencia(), FOptions.tabReferencia, true);
    publish(topics::Fabricantes(), FOptions.fabricantes, true);
    publish(topics::Linhas(), FOptions.linhas, true);
    publish(topics::Modelos(), FOptions.modelos, true);
    // Set only after the subscriptions and publishes have been handed to the client.
    FReady = true;
    emit ready();
}

void TCloudSimulator::onMessage(const QString& topic, const QString& payload) {
    report(QStringLiteral("<-"), topic, payload);
    // The exact GETSERIAL topic is tested before the patterns. Anything matching none of the
    // three, such as presence messages, is only reported.
    if (topic == topics::GetSerial()) {
        answerSerialRequest(text::Trim(payload));
    } else if (const auto serial = ResumoPattern().parameterOf(topic)) {
        onResumo(*serial, payload);
    } else if (const auto asking = LastValuesGetPattern().parameterOf(topic)) {
        if (FOptions.answerLastValues) publish(topics::LastValues(*asking), FLastValues.json(*asking));
    }
}

void TCloudSimulator::onResumo(const QString& serial, const QString& batch) {
    // Learned first, so a later LAST_VALUES/GET sees the batch even when archiving fails.
    FLastValues.learn(serial, batch);
    if (FArchive) {
        try {
            FArchive->append(serial, batch);
        } catch (const MeltrixError& error) {
            FLog(TSimLogKind::Warning, error.message());
        }
    }
    if (FOptions.acknowledge) acknowledge(serial, batch);
}

void TCloudSimulator::acknowledge(const QString& serial, const QString& batch) {
    // The digest is taken at once, so the delayed lambda keeps only the serial and the
    // 40-character digest, not the batch.
    const QString digest = Sha1Hex(batch);
    if (FOptions.ackDelay.count() <= 0) {
        publish(topics::ResumoAck(serial), digest);
        return;
    }
    // With this as context, a timer still pending when the simulator is destroyed never fires. A
    // delay that ends while disconnected falls into publish's warning.
    QTimer::singleShot(FOptions.ackDelay, this, [this, serial, digest] { publish(topics::ResumoAck(serial), digest); });
}

void TCloudSimulator::answerSerialRequest(const QString& requestId) {
    if (requestId.isEmpty()) {
        FLog(TSimLogKind::Warning, QStringLiteral("a serial request without a request id was ignored"));
        return;
    }
    // Every request gets a fresh serial; nothing remembers what was handed out before.
    publish(topics::SerialGerado(requestId), newSerial());
}

QString TCloudSimulator::newSerial() const { return FOptions.serialPrefix + hex_ids::NewGuid().left(kSerialDigits); }

void TCloudSimulator::publish(const QString& topic, const QString& payload, bool retain) {
    // A zero result is taken to mean nothing was sent, so the message is not reported as outgoing.
    if (FClient.Publish(topic, payload, TmqttQoS::AtMostOnce, retain) == 0) {
        FLog(TSimLogKind::Warning, QStringLiteral("not published (no connection): ") + topic);
        return;
    }
    report(retain ? QStringLiteral("-> (retained)") : QStringLiteral("->"), topic, payload);
}

void TCloudSimulator::report(const QString& direction, const QString& topic, const QString& payload) const {
    // A one-line payload follows the topic on the same line; a multi-line one starts on the next
    // line, indented.
    if (!payload.contains(u'\n'))
        FLog(TSimLogKind::Traffic, direction + u' ' + topic + u' ' + payload);
    else
        FLog(TSimLogKind::Traffic, direction + u' ' + topic + u'\n' + Indented(payload));
}
