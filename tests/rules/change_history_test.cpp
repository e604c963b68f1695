#include "rules/change_history.h"

#include "util/date_time.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

qint64 At(int second) { return QDateTime(QDate(2024, 6, 24), QTime(10, 0, second)).toMSecsSinceEpoch() + 999; }

TEST(TChangeHistory, FormatsEachChangeWithItsTranslationsNewestFirst) {
    TChangeHistory history(10);
    history.add(At(0), "", "", "1", "ACTIVE");
    history.add(At(1), "1", "ACTIVE", "0", "STOP");
    history.add(At(2), "0", "STOP", QString::fromUtf8("Ação ✓"), QString::fromUtf8("Ação ✓"));
    EXPECT_EQ(history.lines(),
              QStringList({QString::fromUtf8("[24/06/2024 10:00:02] 0 (STOP) -> Ação ✓ (Ação ✓)"),
                           "[24/06/2024 10:00:01] 1 (ACTIVE) -> 0 (STOP)", "[24/06/2024 10:00:00]  () -> 1 (ACTIVE)"}));
}

TEST(TChangeHistory, KeepsTheNewestEntriesAtItsCapAcrossManyTurnsAndStaysCompact) {
    TChangeHistory history(1000);
    // Values grow from one digit to five: records outgrow the ones they replace while the
    // oldest sit anywhere in the buffer.
    for (int i = 1; i <= 25'000; ++i)
        history.add(At(i % 60), QString::number(i - 1), QString::number(i - 1), QString::number(i), QString::number(i));
    const QStringList lines = history.lines();
    ASSERT_EQ(lines.size(), 1000);
    EXPECT_TRUE(lines.first().endsWith("24999 (24999) -> 25000 (25000)")) << lines.first().toStdString();
    EXPECT_TRUE(lines.last().endsWith("24000 (24000) -> 24001 (24001)")) << lines.last().toStdString();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(lines[i].endsWith(QStringLiteral("-> %1 (%1)").arg(25'000 - i))) << i;
    // A formatted line of this kind takes about 200 bytes as text in a list.
    EXPECT_LT(history.bytes(), 1000U * 40);
}

// A text's length is stored in a variable number of bytes; in UTF-8 a text may need more of
// them than its count of characters does.
TEST(TChangeHistory, ValuesOfAnyLengthAndAlphabetComeBackExactly) {
    const QStringList values = {QString(100, QChar(0xE9)), QString(127, u'a') + QString::fromUtf8("ç"),
                                QString::fromUtf8("🔧 ok"), QString(300, u'x'), QString()};
    TChangeHistory history(3);
    QStringList expected;
    for (int turn = 0; turn < 4; ++turn) {
        for (qsizetype i = 1; i < values.size(); ++i) {
            history.add(At(0), values[i - 1], values[i], values[i], values[i - 1]);
            expected.prepend(QStringLiteral("[24/06/2024 10:00:00] %1 (%2) -> %2 (%1)").arg(values[i - 1], values[i]));
        }
    }
    EXPECT_EQ(history.lines(), expected.mid(0, 3));
}

TEST(TChangeHistory, LinesReadFromAFileComeBackAsTheyWere) {
    const QStringList file = {
        "[24/06/2024 10:00:02] 5 (5) -> 6 (6)",
        "[24/06/2024 10:00:01] a (b) -> c) (d) -> e (f)",  // values that hold the separators
        "written by hand",
        "[31/02/2024 10:00:00] 1 (1) -> 2 (2)",  // no such day
        "[24/06/2024 10:00:00]  () -> 5 (5)",
    };
    TChangeHistory history(4);
    history.assign(file);
    EXPECT_EQ(history.lines(), file.mid(0, 4));
    history.add(At(3), "6", "6", "7", "7");
    EXPECT_EQ(history.lines(), QStringList{"[24/06/2024 10:00:03] 6 (6) -> 7 (7)"} + file.mid(0, 3));
}

TEST(TChangeHistory, NoCapacityKeepsNothing) {
    TChangeHistory history(0);
    history.add(At(0), "1", "1", "2", "2");
    history.assign({"[24/06/2024 10:00:00] 1 (1) -> 2 (2)"});
    EXPECT_TRUE(history.isEmpty());
    EXPECT_TRUE(history.lines().isEmpty());
}

}  // namespace
