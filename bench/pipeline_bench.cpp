// Throughput of the processing pipeline: machine text in, rule values (and publications) out.
//   BM_RuleScript/N          one value of a rule with a 10-line script, on a machine with N rules
//   BM_Run/0                 records of 5 tag values over 100 rules, nothing published
//   BM_Run/1                 the same, every value published through a real local broker
//   BM_PlainMosquittoPublish the same publications from a bare libmosquitto loop (the ceiling)
//   BM_ColdRuleSets/N        lines of 10 values, round-robin over N machines with 100 rules each:
//                            every machine's rules are cold in cache when its next line comes
#include "agents/dm_agent_mqtt.h"
#include "agents/mtconnect_agent.h"
#include "messaging/mqtt_client.h"
#include "settings/maquina.h"
#include "summaries/resumo_mem_cache.h"
#include "support/mosquitto_broker.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <mosquitto.h>

namespace {

// The T rules of every document; Records wraps tag numbers modulo this, so each tag it writes
// names an existing rule.
constexpr int kRules = 100;
constexpr int kTagsPerRecord = 5;

// Only the name and script vary: every rule is active, has zero minimum and maximum intervals and
// an empty trigger list.
QJsonObject Rule(const QString& nome, const QString& script = {}) {
    return QJsonObject{{"Nome", nome},
                       {"EnvioValoresRepetidos", true},
                       {"TagEspecial", false},
                       {"Ativo", true},
                       {"IntervaloMinimo", 0},
                       {"IntervaloMaximo", 0},
                       {"Script", script},
                       {"Protocolo", ""},
                       {"ProtocoloParametro", ""},
                       {"IdTagReferencia", ""},
                       {"GerarNovoRegistro", false},
                       {"Gatilhos", QJsonArray{}}};
}

// Rules come as T0..T(n-1), then EXECUTION and FATOR, which the ten-line script reads, then the
// script rule if one is named, wrapped as {"array": [...]} in compact JSON; Document(2) gives T0,
// T1, EXECUTION, FATOR.
QString Document(int ruleCount, const QString& scriptRule = {}, const QString& script = {}) {
    QJsonArray rules;
    for (int i = 0; i < ruleCount; ++i) rules.append(Rule(QString("T%1").arg(i)));
    rules.append(Rule("EXECUTION"));
    rules.append(Rule("FATOR"));
    if (!scriptRule.isEmpty()) rules.append(Rule(scriptRule, script));
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"array", rules}}).toJson(QJsonDocument::Compact));
}

// Every name it reads besides _VALORATUAL (EXECUTION, FATOR, T1) is a rule of Document; with
// EXECUTION ACTIVE and FATOR 1.5, a value of 12.25 takes the first branch with v * f = 18.375.
const QString kTenLineScript = QStringLiteral(
    "var v, f: double;\n"
    "begin\n"
    "  v := StringToDouble(_VALORATUAL);\n"
    "  f := StringToDouble(FATOR, 1);\n"
    "  if StringComparar(EXECUTION, 'ACTIVE') and (v > 0) then\n"
    "    Result := ArredondaFloat(FloatToStr(v * f))\n"
    "  else if StringVazia(T1) then\n"
    "    Result := '0'\n"
    "  else Result := T1;\n"
    "end.");

// A publisher whose connection is down: the pipeline does everything but publish.
class Offline : public IAgentPublisher {
public:
    // Accepts nothing and reports no connection, so the agent runs without a broker.
    quint16 Publish(const QString&, const QString&, TmqttQoS, bool) override { return 0; }
    bool IsConnected() const override { return false; }
};

// The publisher goes to the agent and is declared before the Machine in every benchmark, so it is
// destroyed after it.
struct Machine {
    explicit Machine(IAgentPublisher& publisher, const QString& serial = QStringLiteral("BENCH")) {
        maquina.setSerial(serial);
        maquina.setProtocolo("MTConnect");
        process =
            std::make_unique<TMTConnectAgent>(maquina, TProcRegLog3([](const QString&, bool) {}), publisher, resumos);
    }
    TMaquina maquina;
    TResumoMemCache resumos{maquina.Serial(), [](const QString&, bool) {}};
    std::unique_ptr<TMTConnectAgent> process;
};

// Record r sets tags (5r + t) % 100 to r % 97 + t; record 21 sets T5..T9 to 21..25. Records 20
// apart share tags, and since 20 is no multiple of 97 their values differ.
QStringList Records(int count) {
    QStringList records;
    for (int r = 0; r < count; ++r) {
        QString record = QStringLiteral("2024-06-24T10:11:12.123Z");
        for (int t = 0; t < kTagsPerRecord; ++t)
            record += QString("|T%1|%2").arg((r * kTagsPerRecord + t) % kRules).arg(r % 97 + t);
        records << record + QStringLiteral("\r\n");
    }
    return records;
}

// Pumps Qt events between 1 ms sleeps so queued signals are delivered; gives up silently after
// 10,000 tries, about ten seconds.
void WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 10'000 && !condition(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
}

// The function-local statics start one broker on the first call, shared by every benchmark; if
// that start failed, every call throws.
MosquittoBroker& Broker() {
    static MosquittoBroker broker;
    static const bool started = broker.start();
    if (!started) throw std::runtime_error("mosquitto did not start");
    return broker;
}

void BM_RuleScript(benchmark::State& state) {
    Offline offline;
    Machine machine(offline);
    machine.process->setRegras(Document(static_cast<int>(state.range(0)), "CALC", kTenLineScript));
    // Primes EXECUTION, FATOR and T1 so every later run of the script takes its first branch.
    machine.process->run("2024-06-24T10:11:12.123Z|EXECUTION|ACTIVE|FATOR|1.5|T1|3\r\n");
    const QStringList values = {"2024-06-24T10:11:12.123Z|CALC|12.25\r\n", "2024-06-24T10:11:12.123Z|CALC|7.5\r\n"};
    qsizetype n = 0;
    // n++ & 1 alternates the two lines, so CALC gets a new value each iteration.
    for (auto _ : state) machine.process->run(values[n++ & 1]);
    // Checked after timing: a raw value starting with ERRO means the script did not run.
    if (machine.process->regras().find("CALC")->Valor().atualBruto().startsWith("ERRO"))
        state.SkipWithError("the script does not compile");
}
BENCHMARK(BM_RuleScript)->Arg(20)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_Run(benchmark::State& state) {
    const bool publish = state.range(0) == 1;
    Offline offline;
    TMqttClient client;
    TDMAgentMqtt online(client);
    if (publish) {
        // The connection is asynchronous; the wait keeps the timed loop from starting while the
        // client is still offline.
        client.Connect(Broker().connectionSettings());
        WaitFor([&] { return client.IsConnected(); });
    }
    // The cast gives both branches of the conditional one type.
    Machine machine(publish ? static_cast<IAgentPublisher&>(online) : offline);
    machine.process->setRegras(Document(kRules));
    const QStringList records = Records(1000);
    qsizetype n = 0;
    for (auto _ : state) machine.process->run(records[n++ % records.size()]);
    // Items are tag values, five per record.
    state.SetItemsProcessed(state.iterations() * kTagsPerRecord);
    // kIsRate divides the iteration count by elapsed time, giving records per second.
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Run)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Each machine's line k sets the ten rules T(10k) .. T(10k+9), so ten visits touch all its
// rules: between two visits of a machine the others' rules push its own out of cache.
void BM_ColdRuleSets(benchmark::State& state) {
    constexpr int kValuesPerLine = 10;
    // Ten lines of ten values cover all 100 rules of a machine.
    constexpr int kLinesPerMachine = kRules / kValuesPerLine;
    Offline offline;
    const QString rules = Document(kRules);
    std::vector<std::unique_ptr<Machine>> machines;
    for (int m = 0; m < state.range(0); ++m) {
        machines.push_back(std::make_unique<Machine>(offline, QString("BENCH%1").arg(m)));
        machines.back()->process->setRegras(rules);
    }
    QStringList lines;
    // The second round repeats the tags with values k * 7 + t, each different from the first
    // round's.
    for (int k = 0; k < kLinesPerMachine * 2; ++k) {  // two rounds: every value changes
        QString line = QStringLiteral("2024-06-24T10:11:12.123Z");
        for (int t = 0; t < kValuesPerLine; ++t)
            line += QString("|T%1|%2").arg((k * kValuesPerLine + t) % kRules).arg(k * 7 + t);
        lines << line + QStringLiteral("\r\n");
    }
    std::size_t machine = 0;
    qsizetype line = 0;
    for (auto _ : state) {
        machines[machine]->process->run(lines[line]);
        // Every machine takes the same line before the line advances, so 200 machines are visited
        // between two lines of one machine.
        if (++machine == machines.size()) {
            machine = 0;
            line = (line + 1) % lines.size();
        }
    }
    state.SetItemsProcessed(state.iterations() * kValuesPerLine);
}
BENCHMARK(BM_ColdRuleSets)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_PlainMosquittoPublish(benchmark::State& state) {
    mosquitto_lib_init();
    mosquitto* mosq = mosquitto_new(nullptr, true, nullptr);
    mosquitto_connect(mosq, "127.0.0.1", Broker().port(), 60);
    // libmosquitto's own thread does the network work, so publish only queues inside the timed
    // loop.
    mosquitto_loop_start(mosq);
    const QByteArray topic = "/IoT/BENCH/DADOS";
    QList<QByteArray> payloads;
    for (int i = 0; i < 100; ++i) payloads << QString("T%1|%2").arg(i).arg(i % 97).toUtf8();
    qsizetype n = 0;
    for (auto _ : state) {
        for (int t = 0; t < kTagsPerRecord; ++t) {
            const QByteArray& payload = payloads[n++ % payloads.size()];
            mosquitto_publish(mosq, nullptr, topic.constData(), static_cast<int>(payload.size()), payload.constData(),
                              0, false);
        }
    }
    state.SetItemsProcessed(state.iterations() * kTagsPerRecord);
    // Disconnecting before loop_stop(mosq, false) lets the network thread end by itself.
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
}
BENCHMARK(BM_PlainMosquittoPublish)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir sandbox;
    // Sets home and data directories inside a temporary directory before QCoreApplication exists;
    // the directory is removed when main returns.
    qputenv("MELTRIX_HOME", sandbox.filePath("home").toUtf8());
    qputenv("XDG_DATA_HOME", sandbox.filePath("data").toUtf8());
    if (!qEnvironmentVariableIsSet("TZ")) qputenv("TZ", ":/etc/localtime");  // as the service runs
    QCoreApplication application(argc, argv);
    // Removes the benchmark flags from argc and argv.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
