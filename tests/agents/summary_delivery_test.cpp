#include "agents/summary_delivery.h"

#include "summaries/summary_fixtures.h"
#include "support/event_loop.h"
#include "support/recording_publisher.h"
#include "util/hex_ids.h"
#include "util/timing.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

class SummaryDeliveryTest : public SummaryFolderTest {
protected:
    void SetUp() override {
        SummaryFolderTest::SetUp();
        TimingConstants timing = Timing::get();
        timing.sendResumos = std::chrono::milliseconds(50);
        timing.resumoAckWait = std::chrono::milliseconds(300);
        timing.resumoAckWaitPerRetry = std::chrono::milliseconds(100);
        Timing::set(timing);
        resumos = std::make_unique<TResumoMemCache>("M1", [](const QString&, bool) {});
        delivery = std::make_unique<TSummaryDelivery>(
            *resumos, publisher, "M1", [this] { ++afterSends; },
            [this](const QString& message, bool) { logged << message; });
    }
    void TearDown() override {
        delivery.reset();
        resumos.reset();
        SummaryFolderTest::TearDown();
    }

    std::unique_ptr<TResumoMemCache> resumos;
    std::unique_ptr<TSummaryDelivery> delivery;
    RecordingPublisher publisher;
    // The batches published on the machine's RESUMO topic, in order.
    QStringList sent() const {
        QStringList batches;
        for (const auto& publication : publisher.published())
            if (publication.topic == "/IoT/M1/RESUMO") batches << publication.payload;
        return batches;
    }
    QStringList erros() const {
        QStringList reports;
        for (const auto& publication : publisher.published())
            if (publication.topic == "/IoT/M1/ERRO") reports << publication.payload;
        return reports;
    }
    QStringList logged;
    int afterSends = 0;
};

}  // namespace

TEST_F(SummaryDeliveryTest, OneBatchAtATimeUntilItsDigestComesBackThenTheNextAtOnce) {
    for (int n = 1; n <= 11; ++n) resumos->save(NumberedResumo(n));
    publisher.setConnected(false);
    delivery->start();
    // Without the broker connection the batch is not published, and the log says so.
    ASSERT_TRUE(SpinUntil([&] { return !logged.filter("sem conexão com MQTT").isEmpty(); }));
    EXPECT_TRUE(sent().isEmpty());
    publisher.setConnected(true);
    ASSERT_TRUE(SpinUntil([&] { return !sent().isEmpty(); }, 3'000));
    const QString first = sent().first();
    EXPECT_EQ(NumbersIn(first), Range(1, 10));
    SpinFor(150);
    EXPECT_EQ(sent().size(), 1);  // waiting for the acknowledgement

    delivery->acknowledge("not the digest");
    EXPECT_EQ(sent().size(), 1);
    EXPECT_FALSE(logged.filter("IGNORADO").isEmpty());

    delivery->acknowledge(hex_ids::Sha1(first));
    ASSERT_EQ(sent().size(), 2);  // at once
    EXPECT_EQ(NumbersIn(sent()[1]), QList<int>{11});

    // Unacknowledged, the same batch goes again after the wait.
    ASSERT_TRUE(SpinUntil([&] { return sent().size() == 3; }, 3'000));
    EXPECT_EQ(sent()[2], sent()[1]);
    delivery->stop();
    SpinFor(600);
    EXPECT_EQ(sent().size(), 3);
    EXPECT_GE(afterSends, 4);  // after every batch handed out, published or not
}

// Summaries whose journal cannot be written are reported on the machine's ERRO topic when they
// appear, and again while their number grows, at most once per interval.
TEST_F(SummaryDeliveryTest, SummariesInMemoryOnlyAreReportedOnTheMachinesErroTopic) {
    for (const char* journal : {"0_M1.part", "1_M1.part", "2_M1.part"})
        ASSERT_TRUE(QDir().mkpath(resumoPath(journal)));  // cannot be written as files
    resumos->save(NumberedResumo(1));
    delivery->start();
    ASSERT_TRUE(SpinUntil([&] { return erros().size() == 1; }));
    EXPECT_TRUE(erros()[0].startsWith("SERIAL: M1\r\nVERSÃO MELTRIX: ")) << erros()[0].toStdString();
    EXPECT_TRUE(erros()[0].contains(
        "\r\n\r\nERRO: 1 summaries are in memory only, they could not be written to disk: Cannot write"))
        << erros()[0].toStdString();

    resumos->save(NumberedResumo(2));
    SpinFor(300);
    EXPECT_EQ(erros().size(), 1);  // within the interval
    Clock::advance(Timing::get().operatorAlarmRepeat.count());
    ASSERT_TRUE(SpinUntil([&] { return erros().size() == 2; }));
    EXPECT_TRUE(erros()[1].contains("ERRO: 2 summaries are in memory only")) << erros()[1].toStdString();

    Clock::advance(Timing::get().operatorAlarmRepeat.count());
    SpinFor(300);
    EXPECT_EQ(erros().size(), 2);  // the number did not grow
}
