#include "summaries/resumo_mem_cache.h"
#include "summaries/summary_reserve.h"

#include "full_disk_fixture.h"

#include <QFileInfo>

#include <memory>

namespace {

class FullDiskCacheTest : public FullDiskTest {
protected:
    std::unique_ptr<TResumoMemCache> create(std::shared_ptr<TSummaryReserve> reserve) {
        return std::make_unique<TResumoMemCache>(
            "M1", [this](const QString& message, bool) { logged << message; }, std::move(reserve),
            [this](const QString& text) { alarms << text; });
    }

    std::shared_ptr<TSummaryReserve> reserveOf(qint64 bytes) const {
        return std::make_shared<TSummaryReserve>(home.filePath("meltrix.reserve"), bytes);
    }

    // Every file of the summary folder is a whole batch file or journal: none empty, none
    // half-written.
    void expectOnlyWholeFiles() const {
        for (const QFileInfo& file : resumoFolder().entryInfoList(QDir::Files)) {
            EXPECT_FALSE(file.fileName().endsWith(".tmp")) << file.fileName().toStdString();
            if (file.fileName().endsWith(".txt")) {
                EXPECT_GT(file.size(), 0) << file.fileName().toStdString();
            }
        }
    }

    QStringList logged;
    QStringList alarms;
};

}  // namespace

// Another program fills the disk while the cloud is away: the summaries take the room kept
// for them, reach their files at the stop, and the restart sends every one.
TEST_F(FullDiskCacheTest, SummariesMadeOnAFullDiskUseTheReserveAndAllReachTheCloud) {
    const auto reserve = reserveOf(1 * Mebibyte);
    {
        auto cache = create(reserve);
        EXPECT_EQ(reserve->held(), 1 * Mebibyte);
        SaveRange(*cache, 1, 5);
        disk->fill();
        SaveRange(*cache, 6, 25);
        EXPECT_EQ(cache->unwritten().summaries, 0);
        cache->persist();
    }
    ASSERT_FALSE(alarms.isEmpty());
    for (const QString& alarm : alarms)
        EXPECT_TRUE(
            alarm.startsWith("[TResumoMemCache] M1: Disk full: 256 KiB of the space kept for summaries given "
                             "back to write "))
            << alarm.toStdString();
    EXPECT_FALSE(logged.filter("Disk full").isEmpty());
    EXPECT_LT(reserve->held(), 1 * Mebibyte);
    expectOnlyWholeFiles();

    disk->free();
    auto restarted = create(reserve);
    EXPECT_EQ(Drain(*restarted), QList<QList<int>>({Range(1, 10), Range(11, 20), Range(21, 25)}));
    EXPECT_EQ(reserve->held(), 1 * Mebibyte);  // taken again now that there is room
}

// Without room, summaries stay in memory, the operator is told once, and the first write
// that succeeds again brings every one of them to the disk.
TEST_F(FullDiskCacheTest, SummariesThatCannotBeWrittenStayInMemoryUntilRoomReturns) {
    auto cache = create(nullptr);
    SaveRange(*cache, 1, 10);  // the first batch's journal is full
    disk->fill();
    SaveRange(*cache, 11, 14);  // the second batch's journal finds no room
    EXPECT_EQ(cache->unwritten().summaries, 4);
    EXPECT_TRUE(cache->unwritten().reason.contains("No space left on device"))
        << cache->unwritten().reason.toStdString();
    ASSERT_EQ(alarms.size(), 1);
    EXPECT_TRUE(alarms[0].startsWith("[TResumoMemCache] M1: summaries cannot be written to disk (Cannot write"))
        << alarms[0].toStdString();

    disk->free();
    cache->save(NumberedResumo(15));
    EXPECT_EQ(cache->unwritten().summaries, 0);
    EXPECT_FALSE(logged.filter("Every summary is on disk again").isEmpty());
    cache.reset();  // ends without persist, as a crash would
    EXPECT_EQ(Drain(*create(nullptr)), QList<QList<int>>({Range(1, 10), Range(11, 15)}));
    EXPECT_EQ(alarms.size(), 1);
}

// A stop on a full disk: the batches whose journals are whole still reach their files; the
// summaries that never reached the disk are counted to the operator as lost, and only those.
TEST_F(FullDiskCacheTest, APersistOnAFullDiskTellsHowManySummariesAreLost) {
    auto cache = create(nullptr);
    SaveRange(*cache, 1, 10);
    disk->fill();
    SaveRange(*cache, 11, 13);
    EXPECT_THROW(cache->persist(), MeltrixError);
    ASSERT_EQ(alarms.size(), 2);
    EXPECT_TRUE(alarms[1].startsWith(
        "[TResumoMemCache] M1: 3 summaries could not be written to disk and are lost when the service ends: "))
        << alarms[1].toStdString();
    cache.reset();
    expectOnlyWholeFiles();

    disk->free();
    EXPECT_EQ(Drain(*create(nullptr)), QList<QList<int>>({Range(1, 10)}));
}
