/*
 * Tests the SHDR simulator in both modes over the fixture's loopback socket. In Brelk mode it
 * reads the agent's token, keep-alive and poll lines, answers each poll with one record
 * (enciphered unless plain is set), and logs what it read and what it could not. In MTConnect mode
 * it streams UTC-stamped lines of changed values each interval, or replays a file in a loop.
 * AgentRecords passes the received bytes through the agent's decipher and preprocessor, with
 * ALARME as special tag.
 */
#include "shdr-sim/shdr_simulator.h"

#include "preprocess/pre_processor.h"
#include "support/event_loop.h"
#include "support/qt_printers.h"
#include "tools/shdr-sim/shdr_simulator_fixture.h"
#include "util/cipher.h"
#include "util/clock.h"
#include "util/error.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

QList<QStringList> AgentRecords(const QByteArray& block, const QString& specialTag = QStringLiteral("ALARME")) {
    TPreProcessor preProcessor;
    preProcessor.AddTagEspecialList(specialTag);
    return preProcessor.Execute(cipher::DecriptarTexto(QString::fromUtf8(block)));
}

// Keeps the part of each name=value entry before its first '='.
QStringList NamesOf(const QStringList& record) {
    QStringList names;
    for (const QString& entry : record) names << entry.section(u'=', 0, 0);
    return names;
}

}  // namespace

// The agent's opening (token, keep-alive) and its poll, as the agent writes them.
TEST_F(ShdrSimulatorTest, BrelkModeAnswersAnEncipheredPollWithEncipheredRecords) {
    startSimulator(Options(TShdrMode::Brelk));
    // The keep-alive has no CRLF of its own. The simulator is expected to log it apart from the
    // enciphered poll written right after it.
    client.write((cipher::TokenDoDia() + "\r\nHello world!").toLatin1());
    client.write((cipher::EncriptarLinha("GET|H1|STATE|HORIMETRO|HOURS|SPINDLE|SPEED|TEMP|T1") + "\r\n").toLatin1());

    ASSERT_TRUE(waitForLines(1));
    EXPECT_TRUE(received.startsWith("Brelk"));
    EXPECT_TRUE(received.endsWith("\r\n"));
    // The starting values are active, hour meter 1523.5000 and spindle 1200, listed in poll order;
    // TEMP is read from the simulator because its number is generated.
    EXPECT_EQ(AgentRecords(received), QList<QStringList>({{"H1=1", "HORIMETRO=1523.5000", "SPINDLE=1200",
                                                           "TEMP=" + simulator->values().valueOf("TEMP")}}));

    EXPECT_TRUE(logOf(TSimLogKind::Warning).isEmpty()) << logOf(TSimLogKind::Warning).join('\n').toStdString();
    const QString traffic = logOf(TSimLogKind::Traffic).join('\n');
    EXPECT_TRUE(traffic.contains("handshake token " + cipher::TokenDoDia() + " (today's token)"));
    EXPECT_TRUE(traffic.contains("keep-alive \"Hello world!\""));
    EXPECT_TRUE(traffic.contains("poll GET|H1|STATE|HORIMETRO|HOURS|SPINDLE|SPEED|TEMP|T1 (enciphered)"));
    // The outgoing line is logged in deciphered form, after the client's address and port.
    EXPECT_TRUE(
        traffic.contains(QRegularExpression("-> 127\\.0\\.0\\.1:\\d+ \\S+Z\\|H1\\|1\\|HORIMETRO\\|1523\\.5000"
                                            "\\|SPINDLE\\|1200\\|TEMP\\|[0-9.]+ \\(enciphered\\)")))
        << traffic.toStdString();
}

TEST_F(ShdrSimulatorTest, BrelkModeWithPlainAnswersTakesPlainPolls) {
    TShdrSimOptions options = Options(TShdrMode::Brelk);
    options.plain = true;
    startSimulator(options);
    // With plain set, a line starting with '|' counts as a poll. The answer begins directly with
    // the UTC stamp, with no Brelk prefix.
    client.write("|H1|STATE|SPINDLE|SPEED\r\n");

    ASSERT_TRUE(waitForLines(1));
    EXPECT_TRUE(QString::fromLatin1(received).contains(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z\\|")))
        << received.toStdString();
    EXPECT_EQ(AgentRecords(received), QList<QStringList>({{"H1=1", "SPINDLE=1200"}}));
}

TEST_F(ShdrSimulatorTest, BrelkModeReportsWhatItCannotReadAndAnswersNothing) {
    startSimulator(Options(TShdrMode::Brelk));
    // Three lines: a token that is not today's, a line that looks enciphered but is rejected by
    // the cipher, and text that is no poll. None of them gets an answer.
    client.write("00000000000000000000000000000000\r\nBrelk2024-06-24T10:11:12.123Z|a b\r\nwhat?\r\n");

    ASSERT_TRUE(SpinUntil([this] { return log.size() >= 5; }));  // listening, connected, three lines
    // A short wait so that a late answer would still show up in received.
    SpinFor(50);
    EXPECT_TRUE(received.isEmpty());
    const QStringList warnings = logOf(TSimLogKind::Warning);
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings.at(0).contains("differs from today's token " + cipher::TokenDoDia()));
    EXPECT_TRUE(warnings.at(1).contains("not deciphered: Caracter inválido em \"Decriptar\""));
    EXPECT_TRUE(logOf(TSimLogKind::Traffic).join('\n').contains("what? (not a poll request, ignored)"));
}

// An agent takes the adapter's stream as it comes: every line must be a record for the
// preprocessor, stamped with the UTC time.
TEST_F(ShdrSimulatorTest, MTConnectModeStreamsUtcStampedRecordsOfTheChangedValues) {
    // Ticks every 10 ms, with the state flipping every two ticks and an alarm every three, so
    // within 12 lines both a stopped state and an alarm appear.
    TShdrSimOptions options = Options(TShdrMode::MTConnect);
    options.interval = 10ms;
    options.behaviour.stateTicks = 2;
    options.behaviour.alarmEveryTicks = 3;
    startSimulator(options);

    ASSERT_TRUE(waitForLines(12));
    const QStringList lines = QString::fromUtf8(received).split("\r\n", Qt::SkipEmptyParts);
    // The stamp has milliseconds and Z, followed by '|' and a character that is not '|', so no
    // line starts with an empty field.
    static const QRegularExpression stamp("^(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3})Z\\|[^|]");
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = stamp.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        QDateTime sent = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
        // The captured text has no zone, so it is set to UTC before the comparison. A stamp in
        // local time would be off by the zone offset and could miss the 60 s bound.
        sent.setTimeZone(QTimeZone::utc());
        EXPECT_LT(qAbs(sent.secsTo(Clock::nowUtc())), 60) << line.toStdString();
    }

    const QList<QStringList> records = AgentRecords(received);
    // One record per line: the preprocessor must neither merge nor split lines.
    ASSERT_EQ(records.size(), lines.size());
    // A new client first gets every value: the alarm on a line of its own.
    EXPECT_EQ(NamesOf(records.at(0)), QStringList({"execution", "H1", "SPINDLE", "HORIMETRO"}));
    EXPECT_EQ(NamesOf(records.at(1)).first(), "ALARME");
    QSet<QString> seen;
    for (const QStringList& record : records)
        for (const QString& entry : record) seen.insert(entry);
    // As in the Brelk answers, the alarm entry reaches the agent with its empty field removed.
    for (const char* entry : {"execution=STOPPED", "H1=0", "SPINDLE=0", "ALARME=FAULT - 1001 - Over temp"})
        EXPECT_TRUE(seen.contains(QString::fromUtf8(entry))) << entry;
}

TEST_F(ShdrSimulatorTest, MTConnectModeReplaysAFileLineByLineInALoop) {
    QTemporaryDir folder;
    QFile file(folder.filePath("stream.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file has one LF line, one empty line and one CRLF line. The stream sends them as CRLF
    // lines, skips the empty one, and then starts again from the first.
    file.write("2024-06-24T10:11:12.123Z|Xact|1200|S1speed|800\n\n2024-06-24T10:11:13.123Z|avail|AVAILABLE\r\n");
    file.close();
    TShdrSimOptions options = Options(TShdrMode::MTConnect);
    options.replayFile = file.fileName();
    options.interval = 10ms;
    startSimulator(options);

    ASSERT_TRUE(waitForLines(3));
    EXPECT_TRUE(
        received.startsWith("2024-06-24T10:11:12.123Z|Xact|1200|S1speed|800\r\n"
                            "2024-06-24T10:11:13.123Z|avail|AVAILABLE\r\n"
                            "2024-06-24T10:11:12.123Z|Xact|1200|S1speed|800\r\n"))
        << received.toStdString();
}

// A replay file that cannot be read makes start throw. No client is needed, so this test does not
// use the fixture.
TEST(TShdrSimulator, AReplayFileThatCannotBeReadStopsTheStart) {
    TShdrSimOptions options;
    options.port = 0;
    options.replayFile = QStringLiteral("/nonexistent/stream.txt");
    TShdrSimulator simulator(options, [](TSimLogKind, const QString&) {});
    EXPECT_THROW(simulator.start(), MeltrixError);
}
