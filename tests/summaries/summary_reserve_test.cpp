#include "summaries/summary_reserve.h"

#include "full_disk_fixture.h"

#include <QFileInfo>

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

class SummaryReserveTest : public FullDiskTest {
protected:
    SummaryReserveTest() : FullDiskTest(16 * MiB) {}

    QString reservePath() const { return home.filePath("meltrix.reserve"); }
    qint64 sizeOnDisk() const { return QFileInfo(reservePath()).size(); }
    void leaveFile(qint64 bytes) const {
        QFile file(reservePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(bytes));
    }
};

}  // namespace

// The reserve takes its size where the disk has room for it twice over, at most half of the
// free room otherwise, and a file left larger (a smaller setting) is cut to its size.
TEST_F(SummaryReserveTest, TakesItsSizeAsFarAsTheFreeRoomAllows) {
    struct TCase {
        qint64 freeRoom;  // left on the 16 MiB disk by other files
        qint64 existing;  // the file's length before
        qint64 size;
        qint64 held;
    };
    const TCase cases[] = {
        {16 * MiB, 0, 4 * MiB, 4 * MiB},                                         // room for twice its size
        {6 * MiB, 0, 4 * MiB, 3 * MiB},                                          // half of the free room
        {4 * MiB, 0, 8 * MiB, 2 * MiB},  {16 * MiB, 2 * MiB, 1 * MiB, 1 * MiB},  // cut down
        {16 * MiB, 1 * MiB, 0, 0},       {400 * KiB, 0, 8 * MiB, 0},             // not even one step
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(QStringLiteral("free %1 KiB, existing %2 KiB, size %3 KiB")
                         .arg(c.freeRoom / KiB)
                         .arg(c.existing / KiB)
                         .arg(c.size / KiB)
                         .toStdString());
        leaveFile(c.existing);
        disk->fill(c.freeRoom - c.existing);
        TSummaryReserve reserve(reservePath(), c.size);
        const QString change = reserve.restore();
        EXPECT_EQ(reserve.held(), c.held);
        EXPECT_EQ(sizeOnDisk(), c.held);
        if (c.size > 0) {
            EXPECT_TRUE(change.contains(QString::number(c.held / KiB) + " of ")) << change.toStdString();
        }
        EXPECT_EQ(reserve.restore(), QString()) << "nothing changed";
        disk->free();
        QFile::remove(reservePath());
    }
}

// The room is allocated, not promised: once the reserve holds it, other files cannot have it.
TEST_F(SummaryReserveTest, TheReservedRoomIsTakenFromTheDisk) {
    const qint64 before = disk->freeBytes();
    TSummaryReserve reserve(reservePath(), 2 * MiB);
    reserve.restore();
    EXPECT_EQ(before - disk->freeBytes(), 2 * MiB);
}

TEST_F(SummaryReserveTest, ReleaseGivesBackWholeStepsUntilItIsUsedUpAndRestoreTakesThemAgain) {
    TSummaryReserve reserve(reservePath(), 1 * MiB);
    reserve.restore();
    EXPECT_EQ(reserve.release(1), TSummaryReserve::Step);
    EXPECT_EQ(reserve.release(300 * KiB), 2 * TSummaryReserve::Step);
    EXPECT_EQ(reserve.release(1 * MiB), TSummaryReserve::Step);  // what is left
    EXPECT_EQ(reserve.release(1), 0);
    EXPECT_EQ(sizeOnDisk(), 0);

    disk->fill();
    EXPECT_EQ(reserve.restore(), QString());  // no room came back
    EXPECT_EQ(reserve.held(), 0);
    disk->free();
    EXPECT_FALSE(reserve.restore().isEmpty());
    EXPECT_EQ(sizeOnDisk(), 1 * MiB);
}
