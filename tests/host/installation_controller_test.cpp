/*
 * Drives the installation controller against files written afresh into the base folder, with a
 * recording agent process manager in place of real agents and, in the online tests, a local test
 * broker watched by an MQTT observer. Each test writes the settings and machine list, builds the
 * controller through Create or CreateConnected, then publishes to topics or calls its methods and
 * checks the agent calls, the machine and catalogue tables, the published messages and the
 * per-serial log files. Timing constants are global and are tuned before the controller is built.
 * TearDown destroys the controller before the machines singleton and the clock are reset and the
 * files removed. Waiting is done by spinning the event loop, with an ISLIVE round trip as the
 * barrier for published commands.
 */
#include "host/installation_controller.h"

#include "messaging/client_name.h"
#include "messaging/payloads.h"
#include "settings/machines.h"
#include "settings/maquina.h"
#include "support/event_loop.h"
#include "support/mqtt_observer.h"
#include "support/mqtt_test_fixture.h"
#include "support/qt_printers.h"
#include "support/recording_agent_process_manager.h"
#include "support/tcp_relay.h"
#include "util/app_paths.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/format_settings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Message = QPair<QString, QString>;

// Table order is by name: Lathe (SN1), then Mill (SN2).
const QString TwoMachines = QStringLiteral(
    "SN2:10.0.0.6:7000:BrelkProtocol:Mill:F2:L2:M2:False|SN1:10.0.0.5:7878:MTConnect:Lathe:F1:L1:M1:False|\r\n");

// Returns an empty string when the file cannot be opened, so a log that was never written reads as
// empty rather than failing the test.
QString ReadText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The log holds the message as one whole line, after its time stamp.
bool HasLine(const QString& log, const QString& message) {
    // Lines end with CRLF and the multiline $ matches only before \n, so the \r is part of the
    // pattern. The message is escaped so brackets and quotes match literally. For example "24/06
    // 10:00:00 Servidor Parado\r\n" matches "Servidor Parado".
    const QRegularExpression line("^\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d " + QRegularExpression::escape(message) + "\r$",
                                  QRegularExpression::MultilineOption);
    return line.match(log).hasMatch();
}

// Keeps the observer's arrival order. With the prefix "/IoT/S" it catches both "/IoT/SN1/..." and
// "/IoT/SRV/UPDATE".
QList<Message> PayloadsOn(const MqttObserver& observer, const QString& topicStart) {
    QList<Message> found;
    for (const MqttObserver::Message& message : observer.messages())
        if (message.topic.startsWith(topicStart)) found.append({message.topic, message.payload});
    return found;
}

QStringList PayloadTexts(const QList<MqttObserver::Message>& messages) {
    QStringList texts;
    for (const MqttObserver::Message& message : messages) texts << message.payload;
    return texts;
}

// The warnings (the standard error stream's lines) written while step runs, on any thread.
QStringList CapturingWarnings(const std::function<void()>& step) {
    // The handler is a capture-less lambda converted to a function pointer, so it can reach the
    // caller's list only through static state. The mutex guards that state because warnings may
    // come from other threads.
    static std::mutex guard;
    static QStringList* captured = nullptr;
    QStringList warnings;
    {
        std::lock_guard lock(guard);
        captured = &warnings;
    }
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            std::lock_guard lock(guard);
            // Only warnings are collected; every other message type is dropped while step runs,
            // not passed to the previous handler.
            if (captured && type == QtWarningMsg) captured->append(text);
        });
    step();
    // The previous handler is restored before the pointer is cleared under the lock, so a late
    // warning from another thread finds nullptr instead of the local list being returned.
    qInstallMessageHandler(previous);
    std::lock_guard lock(guard);
    captured = nullptr;
    return warnings;
}

// Builds the status record an agent reports for one serial, with its MQTT and telnet states and an
// info text.
TMaquina MachineStatus(const QString& serial, const QString& mqtt, const QString& telnet, const QString& info) {
    TMaquina machine;
    machine.setSerial(serial);
    machine.setMqttStatus(mqtt);
    machine.setTelnetStatus(telnet);
    machine.setInfo(info);
    return machine;
}

// The installation's files in the private base folder, written afresh for every test; the
// broker settings point at a local test broker.
class ControllerFixture : public MqttTimingTest {
protected:
    // Only the folder, the cleanup and the default two-machine list live here. Each subclass
    // writes the settings, because only it knows which broker port to use.
    void SetUp() override {
        MqttTimingTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(app_paths::BaseFolder()));
        RemoveInstallationFiles();
        WriteMachineList(TwoMachines);
    }

    // The controller goes first, so it no longer uses the machines singleton, the clock or the
    // files when those are reset and deleted.
    void TearDown() override {
        controller.reset();
        TMachines::resetInstance();
        Clock::reset();
        RemoveInstallationFiles();
        MqttTimingTest::TearDown();
    }

    static void SetFirstConnection(std::chrono::milliseconds delay) {
        TimingConstants timing = Timing::get();
        timing.firstBrokerConnection = delay;
        Timing::set(timing);
    }

    static void RemoveInstallationFiles() {
        QFile::remove(app_paths::SettingsFile());
        QFile::remove(app_paths::ListFile());
        QDir(app_paths::LogsFolder()).removeRecursively();
    }

    static void WriteSettings(quint16 port, const QString& description = QStringLiteral("INST1")) {
        TServerConfig local;
        local.Padrao = false;
        local.Host = QStringLiteral("127.0.0.1");
        local.Port = QString::number(port);
        local.Description = description;
        TSettings(app_paths::SettingsFile()).Save(local);
    }

    static void WriteMachineList(const QString& text) {
        QFile file(app_paths::ListFile());
        // Truncate makes a shorter or empty list replace a longer one completely.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    // Assigning the new controller destroys the previous one only after the new one is built.
    // Tests that loop over cases therefore reset the controller before calling this again.
    TInstallationController& Create(TControllerOptions options = {.ConfigurationMode = true}) {
        controller = std::make_unique<TInstallationController>(agents, options);
        return *controller;
    }

    // Today's log of serial, once every line logged so far is written.
    QString LogOf(const QString& serial) const {
        if (controller) controller->WaitUntilLogWritten();
        // The file name comes from the serial and today's date on Clock, so tests that set Clock
        // read that day's file. The serial "" is the main log.
        return ReadText(QDir(app_paths::LogsFolder()).filePath(TLogFileWriter::FileName(serial, Clock::now().date())));
    }

    const TMachineRow& Row(const QString& serial) {
        // Returns a reference into the controller's table, usable only while the controller lives.
        return controller->mtbMaquinas().at(controller->mtbMaquinas().indexOfSerial(serial));
    }

    RecordingAgentProcessManager agents;
    std::unique_ptr<TInstallationController> controller;
};

// No broker: the first connection is far away, so nothing connects.
class OfflineControllerTest : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        // Port 1 has no listener, and a first connection an hour away keeps the controller from
        // even trying.
        SetFirstConnection(1h);
        WriteSettings(1);
    }
};

class OnlineControllerTest : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        // The first connection starts almost at once.
        SetFirstConnection(10ms);
        ASSERT_TRUE(brokerStarted) << broker.log().toStdString();
        WriteSettings(broker.port());
        // The observer is subscribed before any controller exists, so it sees every announcement
        // and will from the start.
        ASSERT_TRUE(observer.waitUntilSubscribed());
    }

    // The announcement comes after the subscriptions on the same connection: once it is
    // seen, the controller hears its commands.
    TInstallationController& CreateConnected(TControllerOptions options = {.ConfigurationMode = true},
                                             const QString& description = QStringLiteral("INST1")) {
        // Counts earlier announcements because, in tests that loop over cases, previous
        // controllers already announced on the same topic.
        const int announcementsBefore = static_cast<int>(observer.messagesOn("iot/agents/" + description).size());
        Create(options);
        EXPECT_TRUE(
            SpinUntil([&] { return observer.messagesOn("iot/agents/" + description).size() > announcementsBefore; }));
        return *controller;
    }

    // Everything published before it has been handled once the answer is back.
    void WaitUntilHandled(const QString& description = QStringLiteral("INST1")) {
        const QString response = "/IoT/" + description + "/ISLIVE/RESPONSE";
        const qsizetype answersBefore = observer.messagesOn(response).size();
        // The controller answers an ISLIVE on its own description's topic, which is why the topic
        // is built from it.
        ASSERT_TRUE(observer.publish("/IoT/" + description + "/ISLIVE", "marker"));
        ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn(response).size() > answersBefore; }));
    }

    // Started before the observer is made, which connects at once.
    MosquittoBroker broker;
    // Members are initialised in declaration order, so the broker has started before the observer
    // connects to it.
    const bool brokerStarted = broker.start();
    MqttObserver observer{broker};
};

// ------------------------------------------------------------------ broker connection

TEST_F(OnlineControllerTest, ServiceModeAnnouncesStartsTheAgentsAtEveryConnectionAndLeavesAnEmptyWillWhenCut) {
    // The relay sits between the controller and the broker, so dropConnections cuts only the
    // controller's connection while the observer stays connected.
    TcpRelay relay(broker.port());
    WriteSettings(relay.port());
    // Service mode (ConfigurationMode false) starts the agents by itself whenever the connection
    // is made.
    CreateConnected({.ConfigurationMode = false});
    ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn("iot/agents/INST1/SN2").size() == 1; }));
    ASSERT_TRUE(SpinUntil([&] { return agents.calls.size() == 1; }));

    // The installation's ONLINE comes first, then one "name, IP" announcement per machine in table
    // order, not file order.
    EXPECT_EQ(PayloadsOn(observer, "iot/agents/"), QList<Message>({{"iot/agents/INST1", "ONLINE"},
                                                                   {"iot/agents/INST1/SN1", "Lathe, 10.0.0.5"},
                                                                   {"iot/agents/INST1/SN2", "Mill, 10.0.0.6"}}));
    EXPECT_EQ(agents.calls, QStringList({"start:SN1,SN2"}));
    EXPECT_TRUE(controller->Iniciado());
    EXPECT_TRUE(controller->Conectado());
    EXPECT_EQ(client_name::Current(), payloads::ClientName(app_paths::ComputerName()));

    // The cut makes the broker publish the empty will. The reconnect then announces ONLINE again
    // and starts the agents a second time, giving ONLINE, "", ONLINE.
    relay.dropConnections();
    ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn("iot/agents/INST1").size() == 3; }));
    EXPECT_EQ(PayloadTexts(observer.messagesOn("iot/agents/INST1")), QStringList({"ONLINE", "", "ONLINE"}));
    ASSERT_TRUE(SpinUntil([&] { return agents.calls.size() == 2; }));
    EXPECT_EQ(agents.calls, QStringList({"start:SN1,SN2", "start:SN1,SN2"}));

    // A subscriber arriving afterwards gets the retained messages: the new ONLINE has replaced the
    // empty will.
    MqttObserver late(broker, "iot/agents/#");
    ASSERT_TRUE(late.waitForMessageOn("iot/agents/INST1/SN2"));
    ASSERT_TRUE(late.waitForMessageOn("iot/agents/INST1"));
    EXPECT_EQ(late.messagesOn("iot/agents/INST1").at(0).payload, "ONLINE");
    EXPECT_TRUE(late.messagesOn("iot/agents/INST1").at(0).retained);
    EXPECT_TRUE(late.messagesOn("iot/agents/INST1/SN2").at(0).retained);

    const QString log = LogOf("");
    // Both the broker and the agents' connection steps write to the main log.
    for (const QString line : {"MQTT Conectando...", "Conectando...", "Conectado", "Desconectado", "Servidor Iniciado",
                               "Quantidade de agents criados: 2"})
        EXPECT_TRUE(HasLine(log, line)) << line.toStdString();
}

// In configuration mode, connecting announces the installation and its machines but starts no
// agents until IniciarServicos is called.
TEST_F(OnlineControllerTest, ConfigurationModeStartsOnlyWhenAskedAndServiceStopClearsThePresence) {
    bool cloudOnline = false;
    Create();
    QObject::connect(controller.get(), &TInstallationController::cloudOnlineChanged,
                     [&](bool online) { cloudOnline = online; });
    ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn("iot/agents/INST1/SN2").size() == 1; }));
    EXPECT_TRUE(cloudOnline);
    // The barrier makes sure that any start triggered by the connection would already show in
    // agents.calls.
    WaitUntilHandled();
    EXPECT_TRUE(agents.calls.isEmpty());

    controller->IniciarServicos();
    // ServiceStop stops the agents, disconnects and publishes an empty presence, which clears the
    // retained ONLINE, so a second message on the topic is expected.
    controller->ServiceStop();
    EXPECT_EQ(agents.calls, QStringList({"start:SN1,SN2", "stop"}));
    EXPECT_FALSE(controller->Iniciado());
    EXPECT_FALSE(controller->Conectado());
    ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn("iot/agents/INST1").size() == 2; }));
    EXPECT_EQ(observer.messagesOn("iot/agents/INST1").at(1).payload, "");
    ASSERT_TRUE(SpinUntil([&] { return !cloudOnline; }));

    // The presence is gone for a newcomer; its own marker comes after anything retained.
    MqttObserver late(broker, "iot/agents/#");
    ASSERT_TRUE(late.waitUntilSubscribed());
    // The newcomer's own publish works as a marker, since retained messages reach it on
    // subscription.
    ASSERT_TRUE(late.publish("iot/agents/marker", "m"));
    ASSERT_TRUE(late.waitForMessageOn("iot/agents/marker"));
    EXPECT_TRUE(late.messagesOn("iot/agents/INST1").isEmpty());
    EXPECT_TRUE(HasLine(LogOf(""), "Servidor Parado"));
}

TEST_F(OnlineControllerTest, AnswersIsLiveAndSaysAliveUnaskedOnlyWhileConnected) {
    CreateConnected();
    // The only expected answer after the barrier is the barrier's own, and 200 ms more shows no
    // unasked Alive! at the default timing.
    WaitUntilHandled();
    SpinFor(200);
    EXPECT_EQ(PayloadTexts(observer.messagesOn("/IoT/INST1/ISLIVE/RESPONSE")), QStringList({"Alive!"}));

    TimingConstants timing = Timing::get();
    // A 50 ms interval takes effect on reconnect; unasked Alive! messages then repeat until at
    // least four are seen.
    timing.forceAlive = 50ms;
    Timing::set(timing);
    controller->Reconectar();
    ASSERT_TRUE(SpinUntil([&] { return observer.messagesOn("/IoT/INST1/ISLIVE/RESPONSE").size() >= 4; }));
    for (const QString& payload : PayloadTexts(observer.messagesOn("/IoT/INST1/ISLIVE/RESPONSE")))
        EXPECT_EQ(payload, "Alive!");

    controller->DesconectarMQTT();
    // 100 ms lets anything already in flight arrive. The count taken then must not grow over the
    // next 200 ms.
    SpinFor(100);
    const qsizetype afterDisconnect = observer.messagesOn("/IoT/INST1/ISLIVE/RESPONSE").size();
    SpinFor(200);
    EXPECT_EQ(observer.messagesOn("/IoT/INST1/ISLIVE/RESPONSE").size(), afterDisconnect);
}

TEST_F(OnlineControllerTest, GetMachinesReportsEveryRowInTableOrder) {
    // The two-machine list reports SN1 before SN2 even though the file lists SN2 first. SN2's
    // status fields are blank because only SN1 gets a status. An empty list answers with an empty
    // payload.
    const struct {
        QString list;
        QString report;
    } cases[] = {
        {TwoMachines,
         "SN1 - StatusMQTT: Conectado - StatusTelnet: Online - Machine: Lathe\r\n"
         "SN2 - StatusMQTT:  - StatusTelnet:  - Machine: Mill\r\n"},
        {"", ""},
    };
    const QString response = "/IoT/INST1/GETMACHINES/RESPONSE";
    for (const auto& testCase : cases) {
        WriteMachineList(testCase.list);
        CreateConnected();
        controller->AtualizarStatusMaquina(MachineStatus("SN1", "Conectado", "Online", "ok"));
        // Asked again until answered: "connected" comes before the broker has the subscription.
        const qsizetype answersBefore = observer.messagesOn(response).size();
        const auto answered = [&] { return observer.messagesOn(response).size() > answersBefore; };
        // Up to 30 attempts of 300 ms each bound the wait to about nine seconds.
        for (int attempt = 0; attempt < 30 && !answered(); ++attempt) {
            ASSERT_TRUE(observer.publish("/IoT/INST1/GETMACHINES", "?"));
            SpinUntil(answered, 300);
        }
        ASSERT_TRUE(answered());
        EXPECT_EQ(observer.messagesOn(response).last().payload, testCase.report);
        // Reset so the next case builds a fresh controller from its own list.
        controller.reset();
    }
}

TEST_F(OnlineControllerTest, SetDescriptionStopsSavesTheTrimmedNameAndStartsAgainUnderIt) {
    CreateConnected();
    QString announced;
    QObject::connect(controller.get(), &TInstallationController::descriptionChanged,
                     [&](const QString& description) { announced = description; });

    // Spaces and the trailing CRLF are trimmed, so the saved name is "NEWDESC".
    ASSERT_TRUE(observer.publish("/IoT/INST1/SETDESCRIPTION", "  NEWDESC \r\n"));
    ASSERT_TRUE(observer.waitForMessageOn("iot/agents/NEWDESC"));

    // The rename stops the agents and starts them again under the new name.
    EXPECT_EQ(agents.calls, QStringList({"stop", "start:SN1,SN2"}));
    EXPECT_TRUE(controller->Iniciado());
    EXPECT_EQ(TSettings(app_paths::SettingsFile()).Description(), "NEWDESC");
    EXPECT_EQ(controller->ServerConfig().Description, "NEWDESC");
    EXPECT_EQ(announced, "NEWDESC");
    // The old presence topic got ONLINE and then the empty payload that clears it.
    EXPECT_EQ(PayloadTexts(observer.messagesOn("iot/agents/INST1")), QStringList({"ONLINE", ""}));
    // Only the description changes; the broker port stays in the saved settings.
    EXPECT_EQ(TSettings(app_paths::SettingsFile()).Broker().Port, broker.port());

    WaitUntilHandled("NEWDESC");
    // This test never asked ISLIVE under the old name before, so an empty response list shows the
    // old topic is no longer heard.
    ASSERT_TRUE(observer.publish("/IoT/INST1/ISLIVE", "old name"));
    WaitUntilHandled("NEWDESC");
    EXPECT_TRUE(observer.messagesOn("/IoT/INST1/ISLIVE/RESPONSE").isEmpty());
}

TEST_F(OnlineControllerTest, SetDescriptionRefusesNamesThatCannotNameTopics) {
    CreateConnected();
    // An empty name, a blank one, and names with the MQTT wildcards + and #. Each is refused and
    // logged, so the log holds four entries.
    for (const QString payload : {"", " \r\n", "a+b", "site#1"}) {
        ASSERT_TRUE(observer.publish("/IoT/INST1/SETDESCRIPTION", payload));
        WaitUntilHandled();
    }
    EXPECT_TRUE(agents.calls.isEmpty());
    EXPECT_EQ(TSettings(app_paths::SettingsFile()).Description(), "INST1");
    EXPECT_EQ(LogOf("").count("[TFormPrincipal.SETDESCRIPTION]"), 4);
}

TEST_F(OnlineControllerTest, ANewSerialGoesToTheWaitingMachineAndTheListIsSaved) {
    CreateConnected();
    TMachineTable& table = controller->mtbMaquinas();
    TMachineRow drill = TMachineRow::NewMachine();
    // The new row uses the next free ID and has no serial yet. SN2 is made current to show the
    // answer leaves the selection alone.
    drill.ID = TMachines::instance()->GetNextID();
    drill.Nome = "Drill";
    table.append(drill);
    table.setCurrentRow(table.indexOfSerial("SN2"));

    // The key is 32 upper-case hex characters and maps to the waiting row's ID. It is published on
    // /IoT/GETSERIAL for the serial service.
    const QString key = controller->SolicitarNovoSerial(drill.ID);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(key).hasMatch()) << key.toStdString();
    EXPECT_EQ(controller->NewSerialWaitList(), (QHash<QString, int>{{key, drill.ID}}));
    ASSERT_TRUE(observer.waitForMessageOn("/IoT/GETSERIAL"));
    EXPECT_EQ(observer.messagesOn("/IoT/GETSERIAL").at(0).payload, key);

    // The answer is trimmed and upper-cased: " ab12cd " becomes "AB12CD". The wait list then
    // empties.
    ASSERT_TRUE(observer.publish("/IoT/SERIALGERADO/" + key, " ab12cd "));
    ASSERT_TRUE(SpinUntil([&] { return controller->NewSerialWaitList().isEmpty(); }));
    EXPECT_EQ(table.at(table.indexOfID(drill.ID)).Serial, "AB12CD");
    EXPECT_EQ(table.currentRow(), table.indexOfSerial("SN2"));
    // The saved list starts with the new row: its serial, the fields the test left unset as
    // written by the save, and empty catalogue fields, followed by SN1.
    EXPECT_TRUE(ReadText(app_paths::ListFile()).startsWith("AB12CD:127.0.0.1:7878:MTConnect:Drill::::False|SN1:"));

    // The answer's topic was left: a second answer is not heard.
    ASSERT_TRUE(observer.publish("/IoT/SERIALGERADO/" + key, "OTHER"));
    WaitUntilHandled();
    EXPECT_EQ(table.at(table.indexOfID(drill.ID)).Serial, "AB12CD");
}

TEST_F(OnlineControllerTest, ABlankSerialAnswerIsRefusedAndTheMachineKeepsWaitingForNone) {
    CreateConnected();
    TMachineTable& table = controller->mtbMaquinas();
    TMachineRow drill = TMachineRow::NewMachine();
    drill.ID = TMachines::instance()->GetNextID();
    drill.Nome = "Drill";
    table.append(drill);
    const QString listBefore = ReadText(app_paths::ListFile());

    // A blank answer still ends the wait, but the row keeps no serial, the list file is not
    // rewritten and the refusal is logged.
    const QString key = controller->SolicitarNovoSerial(drill.ID);
    ASSERT_TRUE(observer.waitForMessageOn("/IoT/GETSERIAL"));  // sent after the answer's subscription
    ASSERT_TRUE(observer.publish("/IoT/SERIALGERADO/" + key, " \r\n"));
    ASSERT_TRUE(SpinUntil([&] { return controller->NewSerialWaitList().isEmpty(); }));
    EXPECT_EQ(table.at(table.indexOfID(drill.ID)).Serial, "");
    EXPECT_EQ(ReadText(app_paths::ListFile()), listBefore);
    EXPECT_TRUE(LogOf("").contains("Serial vazio recebido para a máquina Drill"));
}

TEST_F(OnlineControllerTest, CatalogueListsFillTheTablesAndNameTheMachines) {
    CreateConnected();
    // Row 1 is made current; after the catalogue refresh the test expects row 0 to be current.
    controller->mtbMaquinas().setCurrentRow(1);

    ASSERT_TRUE(observer.publish("/IoT/FABRICANTES", "F1;Fanuc|F2;Mazak"));
    // The second manufacturer list replaces the first entirely: only f1 and F9 remain. The record
    // without a name is skipped and logged, and the trailing empty record adds nothing.
    ASSERT_TRUE(observer.publish("/IoT/FABRICANTES", "f1;Fanuc Corp|F9;Okuma|broken|"));
    // Lines come as parent;id;name. Models carry a leading field before parent, id and name, as in
    // "0;L1;M1;Modelo Um".
    ASSERT_TRUE(observer.publish("/IoT/LINHAS", "F1;L1;Linha Um|F2;L2;Linha Dois"));
    ASSERT_TRUE(observer.publish("/IoT/MODELOS", "0;L1;M1;Modelo Um"));
    WaitUntilHandled();

    const TCatalogueTable& fabricantes = controller->mtbFabricante();
    ASSERT_EQ(fabricantes.count(), 2);
    EXPECT_EQ(fabricantes.at(0), (TCatalogueEntry{"f1", "", "Fanuc Corp"}));
    EXPECT_EQ(fabricantes.at(1), (TCatalogueEntry{"F9", "", "Okuma"}));
    EXPECT_EQ(controller->mtbLinha().count(), 2);
    EXPECT_EQ(controller->mtbLinha().at(1), (TCatalogueEntry{"L2", "F2", "Linha Dois"}));
    ASSERT_EQ(controller->mtbModelo().count(), 1);
    EXPECT_EQ(controller->mtbModelo().at(0), (TCatalogueEntry{"M1", "L1", "Modelo Um"}));

    // SN2's manufacturer is no longer listed: it keeps the name it had.
    EXPECT_EQ(Row("SN1").Fabricante, "Fanuc Corp");
    EXPECT_EQ(Row("SN2").Fabricante, "Mazak");
    EXPECT_EQ(Row("SN1").Linha, "Linha Um");
    EXPECT_EQ(Row("SN2").Linha, "Linha Dois");
    EXPECT_EQ(Row("SN1").Modelo, "Modelo Um");
    // SN2's model M2 never appears in any model list, so its model name stays empty.
    EXPECT_EQ(Row("SN2").Modelo, "");
    EXPECT_EQ(controller->mtbMaquinas().currentRow(), 0);
    EXPECT_TRUE(LogOf("").contains("Registro incompleto ignorado em /IoT/FABRICANTES: broken"));
}

TEST_F(OnlineControllerTest, PublicarInfoMaquinaAnnouncesTheCurrentMachine) {
    CreateConnected();
    controller->mtbMaquinas().setCurrentRow(controller->mtbMaquinas().indexOfSerial("SN1"));
    controller->PublicarInfoMaquina();
    // Waiting for the last topic is enough, because the six messages arrive in the order they were
    // published.
    ASSERT_TRUE(observer.waitForMessageOn("/IoT/SRV/UPDATE"));

    const QList<Message> published = PayloadsOn(observer, "/IoT/S");
    ASSERT_EQ(published.size(), 6);
    EXPECT_EQ(published[0], Message("/IoT/SN1/VERSAO", payloads::Versao()));
    EXPECT_EQ(published[1], Message("/IoT/SN1/FABRICANTE", "F1"));
    EXPECT_EQ(published[2], Message("/IoT/SN1/LINHA", "L1"));
    EXPECT_EQ(published[3], Message("/IoT/SN1/MODELO", "M1"));
    EXPECT_EQ(published[4].first, "/IoT/SN1/INFOv2");
    // INFOv2 starts with the machine's name, then protocol;ip;port.
    EXPECT_TRUE(published[4].second.startsWith("Lathe|MTConnect;10.0.0.5;7878|"));
    EXPECT_EQ(published[5], Message("/IoT/SRV/UPDATE", "info|SN1"));
}

TEST_F(OnlineControllerTest, ServiceModeLogsAStartRefusedForAnIncompleteMachine) {
    WriteMachineList("SN1:10.0.0.5:7878:MTConnect:Lathe::L1:M1:False|\r\n");
    CreateConnected({.ConfigurationMode = false});
    // In service mode a refused start goes to the main log instead of throwing to a caller, and no
    // agents are started.
    ASSERT_TRUE(SpinUntil([&] { return LogOf("").contains("não está com o Fabricante preenchido!"); }));
    EXPECT_TRUE(HasLine(LogOf(""), "O Serial \"SN1\" não está com o Fabricante preenchido!"));
    EXPECT_TRUE(agents.calls.isEmpty());
    EXPECT_FALSE(controller->Iniciado());
}

// ------------------------------------------------------------------ agents

TEST_F(OfflineControllerTest, IniciarServicosRefusesTheFirstIncompleteMachine) {
    // A blank serial is reported before anything else. Manufacturer, line and model made only of
    // whitespace count as empty. In the last case the table is sorted by name, so Lathe (SN1) is
    // checked before Mill (SN2), even though SN2 comes first in the file and lacks more fields.
    const struct {
        QString list;
        QString message;
    } cases[] = {
        {":10.0.0.5:7878:MTConnect:Lathe:F1:L1:M1:False|", "Existem máquinas sem um serial cadastrado!"},
        {"SN1:10.0.0.5:7878:MTConnect:Lathe: :L1:M1:False|", "O Serial \"SN1\" não está com o Fabricante preenchido!"},
        {"SN1:10.0.0.5:7878:MTConnect:Lathe:F1::M1:False|", "O Serial \"SN1\" não está com a Linha preenchida!"},
        {"SN1:10.0.0.5:7878:MTConnect:Lathe:F1:L1:\t:False|", "O Serial \"SN1\" não está com o Modelo preenchido!"},
        {"SN2:10.0.0.6:7000:MTConnect:Mill:::M2:False|SN1:10.0.0.5:7878:MTConnect:Lathe:F1::M1:False|",
         "O Serial \"SN1\" não está com a Linha preenchida!"},
    };
    for (const auto& testCase : cases) {
        WriteMachineList(testCase.list);
        Create();
        int broughtToFront = 0;
        QObject::connect(controller.get(), &TInstallationController::logBroughtToFront, [&] { ++broughtToFront; });
        try {
            // A refused start throws MeltrixError; getting past the call means the machine was
            // accepted.
            controller->IniciarServicos();
            ADD_FAILURE() << "started with " << testCase.list.toStdString();
        } catch (const MeltrixError& error) {
            EXPECT_EQ(error.message(), testCase.message);
        }
        // Each refusal also brings the log to the front exactly once.
        EXPECT_EQ(broughtToFront, 1);
        EXPECT_FALSE(controller->Iniciado());
        EXPECT_TRUE(agents.calls.isEmpty());
        controller.reset();
    }
}

TEST_F(OfflineControllerTest, IniciarServicosClearsStatusesStartsEveryRowAndPararServicosStops) {
    Create();
    QList<bool> startedSignals;
    QObject::connect(controller.get(), &TInstallationController::agentsStartedChanged,
                     [&](bool started) { startedSignals << started; });
    controller->AtualizarStatusMaquina(MachineStatus("SN2", "Conectado", "Online", "info"));
    // Statuses are set on SN2 and row 1 is made current; starting clears every row's statuses and
    // makes row 0 current.
    controller->mtbMaquinas().setCurrentRow(1);

    controller->IniciarServicos();
    EXPECT_EQ(agents.calls, QStringList({"start:SN1,SN2"}));
    EXPECT_TRUE(controller->Iniciado());
    // CanClose is false while the agents run and true once they stop.
    EXPECT_FALSE(controller->CanClose());
    EXPECT_EQ(Row("SN2").MqttStatus, "");
    EXPECT_EQ(Row("SN2").TelnetStatus, "");
    EXPECT_EQ(Row("SN2").Info, "");
    EXPECT_EQ(controller->mtbMaquinas().currentRow(), 0);
    EXPECT_TRUE(HasLine(LogOf(""), "[TFormPrincipal.IniciarServicos] iniciando..."));
    EXPECT_TRUE(HasLine(LogOf(""), "[TFormPrincipal.IniciarServicos] Qtde maquinas: 2"));
    EXPECT_TRUE(HasLine(LogOf(""), "Servidor Iniciado"));
    EXPECT_TRUE(HasLine(LogOf(""), "Quantidade de agents criados: 2"));

    controller->PararServicos();
    EXPECT_EQ(agents.calls, QStringList({"start:SN1,SN2", "stop"}));
    EXPECT_FALSE(controller->Iniciado());
    EXPECT_TRUE(controller->CanClose());
    EXPECT_TRUE(HasLine(LogOf(""), "Servidor Parado"));
    // One signal per change: true on start, false on stop.
    EXPECT_EQ(startedSignals, QList<bool>({true, false}));
}

TEST_F(OfflineControllerTest, AFailingProcessManagerIsLoggedAndTheAgentsCountAsStarted) {
    // The recording manager reports this failure from start. The controller logs it under its own
    // prefix and still counts the agents as started.
    agents.startFailure = "[TAgentProcessManager.start] Trace: 3.1 Maquina Serial: 'SN2' Error Message boom";
    Create();
    controller->IniciarServicos();
    EXPECT_TRUE(controller->Iniciado());
    EXPECT_TRUE(LogOf("").contains(
        " [TFormPrincipal.IniciarServicos] [TAgentProcessManager.start] Trace: 3.1 Maquina Serial: 'SN2' "
        "Error Message boom\r\n"));
}

TEST_F(OfflineControllerTest, LogCacheWritesTheSummedCountersAndRunsByItselfOnceStarted) {
    TimingConstants timing = Timing::get();
    // With a 30 ms period, at least two counter lines prove the log repeats. The 100 ms wait
    // before the start shows nothing is written until the agents start.
    timing.resumoCountersLog = 30ms;
    Timing::set(timing);
    agents.lotesInMemory = 3;
    agents.lotesInMemoryArray = 7;
    agents.lotesInDisk = 2;
    const QString line =
        " [TFormPrincipal.LogCache] Resumos em memória: 3 Resumos em memóriaArray: 7 Resumos em disco: 2\r\n";
    Create();
    SpinFor(100);
    EXPECT_FALSE(LogOf("").contains(line));

    controller->IniciarServicos();
    ASSERT_TRUE(SpinUntil([&] { return LogOf("").count(line) >= 2; }));

    // Fechar stops the agents and the timer thread. After 50 ms to settle, no counter line may
    // appear during the next 150 ms.
    controller->Fechar();
    EXPECT_EQ(agents.calls.last(), "stop");
    EXPECT_TRUE(HasLine(LogOf(""), "[TFormPrincipal.FormCloseQuery] Desligando timer thread"));
    SpinFor(50);
    const qsizetype afterClose = LogOf("").count(line);
    SpinFor(150);
    EXPECT_EQ(LogOf("").count(line), afterClose);
}

TEST_F(OfflineControllerTest, AtualizarStatusMaquinaCopiesTheStatusIntoTheMachinesRow) {
    Create();
    TMachineTable& table = controller->mtbMaquinas();
    table.setCurrentRow(1);

    // The trailing CRLF is trimmed from the serial so it matches SN1. The current row stays where
    // it was.
    controller->AtualizarStatusMaquina(MachineStatus("SN1\r\n", "Conectado", "Online", "Torno ligado"));
    EXPECT_EQ(Row("SN1").MqttStatus, "Conectado");
    EXPECT_EQ(Row("SN1").TelnetStatus, "Online");
    EXPECT_EQ(Row("SN1").Info, "Torno ligado");
    // For this row, MaquinaStatus yields the telnet status.
    EXPECT_EQ(Row("SN1").MaquinaStatus(), "Online");
    EXPECT_EQ(table.currentRow(), 1);

    const TMachineRow sn2 = Row("SN2");
    // An unknown serial matches no row and changes nothing.
    controller->AtualizarStatusMaquina(MachineStatus("UNKNOWN", "x", "y", "z"));
    EXPECT_EQ(Row("SN2"), sn2);

    // Through the agents' status sink, from an agent's thread: applied on the main thread.
    const TAgentEnvironment environment = controller->AgentEnvironment();
    // A status sent from another thread is only queued: right after the join SN2 is unchanged, and
    // the update lands once the main thread spins.
    std::thread agentThread([&] { environment.statusChanged(MachineStatus("SN2", "Offline", "", "")); });
    agentThread.join();
    EXPECT_EQ(Row("SN2").MqttStatus, "");
    ASSERT_TRUE(SpinUntil([&] { return Row("SN2").MqttStatus == "Offline"; }));
}

TEST_F(OfflineControllerTest, TheServiceHostsStopRequestFromItsOwnThreadRunsOnTheMainThread) {
    // ServiceStart in service mode only logs its two lines; it starts no agents by itself.
    Create({.ConfigurationMode = false});
    controller->ServiceStart();
    EXPECT_TRUE(HasLine(LogOf(""), "Servidor Iniciando com windows..."));
    EXPECT_TRUE(HasLine(LogOf(""), "Servidor Iniciado com windows!"));
    EXPECT_TRUE(agents.calls.isEmpty());

    controller->IniciarServicos();
    std::atomic<bool> stopped{false};
    QThread* stoppedOn = nullptr;
    QObject::connect(controller.get(), &TInstallationController::agentsStartedChanged,
                     [&](bool) { stoppedOn = QThread::currentThread(); });
    // ServiceStop is called from a plain thread while the main thread spins, because the stop
    // itself runs on the main thread; stoppedOn records that thread.
    std::thread serviceThread([&] {
        controller->ServiceStop();
        stopped = true;
    });
    ASSERT_TRUE(SpinUntil([&] { return stopped.load(); }));
    serviceThread.join();
    EXPECT_EQ(agents.calls, QStringList({"start:SN1,SN2", "stop"}));
    EXPECT_FALSE(controller->Iniciado());
    EXPECT_EQ(stoppedOn, qApp->thread());
}

// ------------------------------------------------------------------ log sink

TEST_F(OfflineControllerTest, RegisterLog2WritesEachSerialsDailyFileFromAnyThread) {
    Create();
    // The fixed clock makes the time stamps and file names predictable: 24 June 2024 gives files
    // such as SN1_24062024.log.
    Clock::setNow(QDateTime(QDate(2024, 6, 24), QTime(10, 0, 0)));
    controller->RegisterLog2("", "principal", false);
    controller->RegisterLog2("SOCKET", "socket | Máquina: Lathe | Porta: 7878", true);
    const TAgentEnvironment environment = controller->AgentEnvironment();
    std::thread worker([&] { environment.log("SN1", "da máquina", false); });
    worker.join();
    const QStringList warnings = CapturingWarnings([&] {
        // A serial with '/' cannot name a file. The call does not throw; the line goes out as a
        // warning carrying its time stamp instead.
        EXPECT_NO_THROW(controller->RegisterLog2("a/b", "serial impossível", true));
        controller->WaitUntilLogWritten();
    });
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith("[TFormPrincipal.RegisterLog2] O serial \"a/b\""));
    EXPECT_TRUE(warnings[0].endsWith("24/06 10:00:00 serial impossível"));

    EXPECT_TRUE(LogOf("").endsWith("24/06 10:00:00 principal\r\n"));
    EXPECT_EQ(ReadText(QDir(app_paths::LogsFolder()).filePath("SOCKET_24062024.log")),
              QString::fromUtf8("24/06 10:00:00 socket | Máquina: Lathe | Porta: 7878\r\n"));
    EXPECT_EQ(ReadText(QDir(app_paths::LogsFolder()).filePath("SN1_24062024.log")),
              QString::fromUtf8("24/06 10:00:00 da máquina\r\n"));
}

TEST_F(OfflineControllerTest, LinesAreShownOnlyInConfigurationModeWithLogTela) {
    // Lines reach the screen only in configuration mode with LogTela set; the file gets them in
    // every case.
    const struct {
        TControllerOptions options;
        bool shown;
    } cases[] = {
        {{.ConfigurationMode = true, .LogTela = true}, true},
        {{.ConfigurationMode = true, .LogTela = false}, false},
        {{.ConfigurationMode = false, .LogTela = true}, false},
    };
    for (const auto& testCase : cases) {
        Create(testCase.options);
        QStringList shown;
        bool onMainThread = true;
        QObject::connect(controller.get(), &TInstallationController::logLinesShown, [&](const TLogScreenBatch& lines) {
            for (const TLogScreenLine& line : lines)
                shown << line.serial + u'|' + line.line + u'|' + (line.danger ? u'1' : u'0');
            // The lines are logged on a worker thread, yet every delivery must happen on the main
            // thread.
            onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        });
        Clock::setNow(QDateTime(QDate(2024, 6, 24), QTime(10, 0, 0)));
        std::thread worker([&] {
            controller->RegisterLog2("SN1", "falhou", true);
            controller->RegisterLog2("", "seguiu", false);
        });
        worker.join();
        QCoreApplication::sendPostedEvents();  // whatever was queued for the screen arrives now
        EXPECT_EQ(shown, testCase.shown ? QStringList({"SN1|24/06 10:00:00 falhou|1", "|24/06 10:00:00 seguiu|0"})
                                        : QStringList());
        EXPECT_TRUE(onMainThread);
        EXPECT_EQ(LogOf("SN1").count("falhou"), 1);
        // The logs folder, the clock and the controller are reset for each case, so each one
        // counts its own line.
        QDir(app_paths::LogsFolder()).removeRecursively();
        Clock::reset();
        controller.reset();
    }
}

// Lines logged while the event loop is busy reach the screen in bounded batches, the first at
// once; beyond the feed's bound the oldest wait no longer, and the first batch says how many
// the screen lost.
TEST_F(OfflineControllerTest, TheScreenReceivesBoundedBatchesThatCountTheLinesItLost) {
    Create({.ConfigurationMode = true, .LogTela = true});
    QList<TLogScreenBatch> batches;
    QObject::connect(controller.get(), &TInstallationController::logLinesShown,
                     [&](const TLogScreenBatch& lines) { batches << lines; });
    Clock::setNow(QDateTime(QDate(2024, 6, 24), QTime(10, 0, 0)));
    // 100 lines more than the feed keeps pending, so the oldest 100 must be dropped.
    constexpr qsizetype Lost = 100;
    constexpr qsizetype Logged = TLogScreenFeed::MaxPendingLines + Lost;
    for (qsizetype number = 0; number < Logged; ++number)
        controller->RegisterLog2("SN1", QString::number(number), false);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(batches.size(), 1);
    // The first batch holds MaxBatchLines logged lines plus one notice placed first, marked as
    // danger and sent under the main serial.
    ASSERT_EQ(batches[0].size(), TLogScreenFeed::MaxBatchLines + 1);
    EXPECT_EQ(batches[0][0].serial, "");
    EXPECT_EQ(batches[0][0].line,
              "24/06 10:00:00 [TFormPrincipal.RegisterLog2] 100 linhas de log não mostradas na tela");
    EXPECT_TRUE(batches[0][0].danger);

    const auto shown = [&] {
        QStringList lines;
        for (const TLogScreenBatch& batch : batches)
            for (const TLogScreenLine& line : batch) lines << line.line;
        return lines;
    };
    ASSERT_TRUE(SpinUntil([&] { return shown().size() == TLogScreenFeed::MaxPendingLines + 1; }));
    for (const TLogScreenBatch& batch : batches) EXPECT_LE(batch.size(), TLogScreenFeed::MaxBatchLines + 1);
    const QStringList lines = shown();
    // After the notice, position k shows number Lost + k - 1, so position 1 shows 100: the lines
    // numbered 0 to 99 were the ones dropped.
    for (qsizetype position = 1; position < lines.size(); ++position)
        ASSERT_EQ(lines[position], "24/06 10:00:00 " + QString::number(Lost + position - 1));
    // The file lost nothing.
    EXPECT_EQ(LogOf("SN1").count("\r\n"), Logged);
}

// ------------------------------------------------------------------ construction

TEST_F(OfflineControllerTest, ConstructionLoadsTheFilesAndTheAgentsSinksWorkUntilItIsDestroyed) {
    Create();
    // The version is four dotted numbers.
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(controller->MeltrixVersion()).hasMatch());
    EXPECT_EQ(controller->ServerConfig().Description, "INST1");
    EXPECT_FALSE(controller->ServerConfig().Padrao);
    ASSERT_EQ(controller->mtbMaquinas().count(), 2);
    EXPECT_EQ(controller->mtbMaquinas().at(0).Serial, "SN1");
    // Asking for a serial for ID 0 returns an empty key and adds nothing to the wait list.
    EXPECT_EQ(controller->SolicitarNovoSerial(0), "");
    EXPECT_TRUE(controller->NewSerialWaitList().isEmpty());

    const TAgentEnvironment environment = controller->AgentEnvironment();
    // The agents' environment carries the broker settings read from the settings file.
    EXPECT_EQ(environment.broker.Host, "127.0.0.1");
    environment.log("SN1", "pela ponte", false);
    EXPECT_TRUE(HasLine(LogOf("SN1"), "pela ponte"));

    controller.reset();
    // After the controller is destroyed, the environment's sinks do nothing: the line is not
    // written, and the status call must not fail.
    environment.log("SN1", "depois", false);
    environment.statusChanged(MachineStatus("SN1", "x", "y", "z"));
    EXPECT_FALSE(LogOf("SN1").contains("depois"));
}

TEST_F(OfflineControllerTest, DamagedListRecordsAreLoggedAndAnUnreadableListStopsConstruction) {
    // One record has a non-numeric port and another is a single field. The table ends up with one
    // row, and the loader's message is logged under [TFormPrincipal].
    WriteMachineList("SN1:10.0.0.5:abc:MTConnect:Lathe:F1:L1:M1:False|x|\r\n");
    Create();
    EXPECT_EQ(controller->mtbMaquinas().count(), 1);
    EXPECT_TRUE(LogOf("").contains("[TFormPrincipal] Lista de máquinas: [TMachines.loadFromDisk] Record 1"));
    controller.reset();

    QFile::remove(app_paths::ListFile());
    // A folder at the list file's path cannot be read as a file, so construction throws
    // MeltrixError after logging under [TFormPrincipal].
    ASSERT_TRUE(QDir().mkpath(app_paths::ListFile()));
    EXPECT_THROW(Create(), MeltrixError);
    EXPECT_TRUE(LogOf("").contains("[TFormPrincipal] "));
    // The folder is removed here, because TearDown removes only a file at this path.
    QDir(app_paths::ListFile()).removeRecursively();
}

}  // namespace
