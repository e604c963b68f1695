// The real meltrix executable with its base folder on a small file system of its own, which
// another program fills while the cloud is away and summaries are being made. After the
// service stop (SIGTERM) the room comes back and the service starts again with a cloud that
// acknowledges: every summary made reaches the cloud, or the summaries lost are counted on
// the standard error stream. Production intervals; the tests wait with generous deadlines.
#include "support/event_loop.h"
#include "support/fake_machine.h"
#include "support/meltrix_process.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_observer.h"
#include "support/rule_fixtures.h"
#include "support/small_file_system.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <iostream>

namespace {

const QString Description = QStringLiteral("INST1");
constexpr int kConnectionDeadlineMs = 15'000;
// Room for the production intervals: a 10 s send timer and a 30 s wait per unacknowledged batch.
constexpr int kDeliveryDeadlineMs = 60'000;
constexpr qint64 kDiskBytes = 4 * SmallFileSystem::Mebibyte;
// Rules whose lines make every summary larger than a page of the disk, so that each summary
// needs room of its own.
constexpr int kPaddingRules = 80;

QString Record(const QString& serial, quint16 port) {
    return QStringList{serial, "127.0.0.1", QString::number(port), "MTConnect", "Lathe", "F1", "L1", "M1", "False"}
               .join(u':') +
           u'|';
}

QString Sha1(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// HORIMETRO makes the summaries (and, re-published at every tick, shows that a tick passed);
// the padding rules only lengthen them.
QString RuleSet() {
    QJsonArray rules{
        RuleObject("HORIMETRO", {{"IdTagReferencia", "1"}, {"GerarNovoRegistro", true}, {"IntervaloMaximo", 500}})};
    for (int n = 1; n <= kPaddingRules; ++n)
        rules.append(RuleObject(QStringLiteral("PADDING_RULE_WITH_A_LONG_NAME_%1").arg(n),
                                {{"IdTagReferencia", QString::number(100 + n)}}));
    return RulesDocument(rules);
}

// The HORIMETRO values of the summaries of a batch text (field 5 of its lines).
QStringList HourMeterValues(const QString& batchText) {
    QStringList values;
    for (const QString& line : batchText.split("\r\n")) {
        const QStringList fields = line.split(u'|');
        if (fields.size() == 8 && fields[2] == u"HORIMETRO") values << fields[4];
    }
    return values;
}

// The summaries the service said it lost, over every such line of its output.
int LostOnStandardError(const QString& output) {
    const QRegularExpression lost(": (\\d+) summaries could not be written to disk and are lost");
    int count = 0;
    for (auto match = lost.globalMatch(output); match.hasNext();) count += match.next().captured(1).toInt();
    return count;
}

struct TFullDiskCase {
    const char* name;
    int reserveMB;
};

class FullDiskServiceTest : public ::testing::TestWithParam<TFullDiskCase> {
protected:
    void SetUp() override {
        disk = std::make_unique<SmallFileSystem>(meltrix.baseFolder(), kDiskBytes);
        if (!disk->mounted())
            GTEST_SKIP() << "No small file system for the full-disk case: " << disk->why().toStdString();
        ASSERT_TRUE(broker.start()) << broker.log().toStdString();
        observer = std::make_unique<MqttObserver>(broker);
        ASSERT_TRUE(observer->waitUntilSubscribed());
        meltrix.writeSettings(broker.port(), Description);
        QFile settings(QDir(meltrix.baseFolder()).filePath("meltrix.ini"));
        ASSERT_TRUE(settings.open(QIODevice::Append));
        settings.write(QStringLiteral("[Resumo]\r\nReserveMB=%1\r\n").arg(GetParam().reserveMB).toUtf8());
    }

    void TearDown() override {
        if (HasFailure())
            std::cerr << "---- first run's output\n"
                      << firstOutput.toStdString() << "---- latest output\n"
                      << meltrix.output().toStdString();
        if (meltrix.running()) meltrix.stop();
        disk.reset();
    }

    // A new hour-meter value, then a tick after it: the tick wrote its summary.
    void makeSummary(FakeMachine& lathe, int value) {
        const QString text = QString::number(value);
        const qsizetype before = observer->messagesOn("/IoT/SN1/HORIMETRO").size();
        lathe.send("2024-06-24T10:11:12.123Z|HORIMETRO|" + text.toUtf8() + "\r\n");
        ASSERT_TRUE(SpinUntil([&] { return payloadsOn("/IoT/SN1/HORIMETRO").indexOf(text, before) >= 0; }));
        const qsizetype change = payloadsOn("/IoT/SN1/HORIMETRO").indexOf(text, before);
        ASSERT_TRUE(SpinUntil([&] { return observer->messagesOn("/IoT/SN1/HORIMETRO").size() > change + 1; }));
        made << text;
    }

    QStringList payloadsOn(const QString& topic) const {
        QStringList payloads;
        for (const MqttObserver::Message& message : observer->messagesOn(topic)) payloads << message.payload;
        return payloads;
    }

    // The cloud: every batch published from the index on is acknowledged, and its summaries
    // count as delivered.
    void acknowledgeFrom(qsizetype& next) {
        const QStringList batches = payloadsOn("/IoT/SN1/RESUMO");
        for (; next < batches.size(); ++next) {
            for (const QString& value : HourMeterValues(batches[next])) delivered.insert(value);
            observer->publish("/IoT/SN1/RESUMOACK", Sha1(batches[next]));
        }
    }

    MosquittoBroker broker;
    std::unique_ptr<MqttObserver> observer;
    MeltrixProcess meltrix;
    std::unique_ptr<SmallFileSystem> disk;
    QStringList made;
    QSet<QString> delivered;
    QString firstOutput;
};

}  // namespace

TEST_P(FullDiskServiceTest, EverySummaryMadeReachesTheCloudOrItsLossIsCountedOnStandardError) {
    FakeMachine lathe;
    observer->publish("/MODELO/M1/REGRAS", RuleSet(), true);
    meltrix.writeMachineList(Record("SN1", lathe.port()));
    ASSERT_TRUE(meltrix.start());
    ASSERT_TRUE(observer->waitForMessageOn("/IoT/SN1/LAST_VALUES/GET", kConnectionDeadlineMs));
    observer->publish("/IoT/SN1/LAST_VALUES", "[]");
    ASSERT_TRUE(SpinUntil([&] { return lathe.connected(); }, kConnectionDeadlineMs));

    // The cloud is away: nothing is acknowledged. Another program fills the disk part-way.
    for (int value = 1; value <= 3; ++value) ASSERT_NO_FATAL_FAILURE(makeSummary(lathe, value));
    disk->fill();
    for (int value = 4; value <= 8; ++value) ASSERT_NO_FATAL_FAILURE(makeSummary(lathe, value));
    const bool withReserve = GetParam().reserveMB > 0;
    if (!withReserve) {
        // While the broker is there, the machine's ERRO topic says so.
        ASSERT_TRUE(
            SpinUntil([&] { return !payloadsOn("/IoT/SN1/ERRO").filter("summaries are in memory only").isEmpty(); },
                      kConnectionDeadlineMs));
    }
    ASSERT_TRUE(meltrix.stop());
    EXPECT_TRUE(meltrix.exitedNormally());
    EXPECT_EQ(meltrix.exitCode(), 0);
    firstOutput = meltrix.output();
    const int lost = LostOnStandardError(firstOutput);

    // The room comes back; the cloud acknowledges every batch.
    disk->free();
    const qsizetype sentBefore = observer->messagesOn("/IoT/SN1/RESUMO").size();
    qsizetype next = sentBefore;
    ASSERT_TRUE(meltrix.start());
    EXPECT_TRUE(SpinUntil(
        [&] {
            acknowledgeFrom(next);
            return next > sentBefore && meltrix.resumoFiles().isEmpty();
        },
        kDeliveryDeadlineMs))
        << meltrix.resumoFiles().join(", ").toStdString();

    // No batch file was left empty or half-written, to be moved aside.
    EXPECT_EQ(QDir(meltrix.baseFolder() + "/Resumo").entryList({"*.bad", "*.tmp"}, QDir::Files), QStringList());
    QStringList missing;
    for (const QString& value : made)
        if (!delivered.contains(value)) missing << value;
    EXPECT_EQ(missing.size(), lost) << "missing: " << missing.join(", ").toStdString();
    if (withReserve) {
        EXPECT_EQ(lost, 0);
        EXPECT_TRUE(firstOutput.contains("Disk full: 256 KiB of the space kept for summaries given back"))
            << firstOutput.toStdString();
    } else {
        EXPECT_GT(lost, 0) << "the full disk cost nothing: the case shows nothing";
        EXPECT_TRUE(firstOutput.contains("[TResumoMemCache] SN1: summaries cannot be written to disk"))
            << firstOutput.toStdString();
    }
    ASSERT_TRUE(meltrix.stop());
}

INSTANTIATE_TEST_SUITE_P(Reserve, FullDiskServiceTest,
                         ::testing::Values(TFullDiskCase{"OfOneMebibyte", 1}, TFullDiskCase{"None", 0}),
                         [](const ::testing::TestParamInfo<TFullDiskCase>& info) { return info.param.name; });
