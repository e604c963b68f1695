/*
 * Covers the text forms and ISO parsing of date_time, text::Trim and text::AppendUtf8. It also
 * covers Clock::TSameInstant, which pins the frozen clock's reading for a scope on one thread.
 */
#include "util/date_time.h"

#include "support/frozen_clock.h"
#include "util/error.h"
#include "util/text.h"

#include <QTimeZone>

#include <thread>

#include <gtest/gtest.h>

TEST(DateTime, TextForms) {
    // 09:01:02.045 at UTC-3 is 12:01:02.045 in UTC and 17:31:02.045 at +05:30.
    const QDateTime moment(QDate(2024, 6, 4), QTime(9, 1, 2, 45), QTimeZone(-3 * 3600));
    EXPECT_EQ(date_time::IsoWithOffset(moment), "2024-06-04T09:01:02.045-03:00");
    EXPECT_EQ(date_time::IsoWithOffset(moment.toUTC()), "2024-06-04T12:01:02.045Z");
    EXPECT_EQ(date_time::IsoWithOffset(moment.toOffsetFromUtc(5 * 3600 + 1800)), "2024-06-04T17:31:02.045+05:30");
    // IsoLocalWithZ writes the moment's own wall time with a Z even though its offset is -3 hours.
    // DataHora and DiaHora drop the milliseconds.
    EXPECT_EQ(date_time::IsoLocalWithZ(moment), "2024-06-04T09:01:02.045Z");
    EXPECT_EQ(date_time::DataHora(moment), "04/06/2024 09:01:02");
    EXPECT_EQ(date_time::DiaHora(moment), "04/06 09:01:02");
    EXPECT_EQ(date_time::DDMMYYYY(moment.date()), "04062024");
    EXPECT_EQ(date_time::YYYYMMDD(moment.date()), "20240604");
}

TEST(DateTime, ParsesIsoToUtc) {
    const QDateTime expected(QDate(2024, 6, 24), QTime(13, 11, 12, 345), QTimeZone::utc());
    EXPECT_EQ(date_time::ParseIsoToUtc("2024-06-24T10:11:12.345-03:00"), expected);
    EXPECT_EQ(date_time::ParseIsoToUtc("2024-06-24T13:11:12.345Z"), expected);
    // The first parse shows that the offset is applied and the result's spec is UTC.
    EXPECT_EQ(date_time::ParseIsoToUtc("2024-06-24T13:11:12.345"), expected);  // no offset: UTC
    EXPECT_EQ(date_time::ParseIsoToUtc("2024-06-24T10:11:12.345-03:00").timeSpec(), Qt::UTC);
    EXPECT_EQ(date_time::ParseIsoToLocal("2024-06-24T13:11:12.345Z"), expected.toLocalTime());
}

TEST(DateTime, RejectsTextThatIsNoDate) {
    EXPECT_THROW(date_time::ParseIsoToUtc("yesterday"), MeltrixError);
    EXPECT_THROW(date_time::ParseIsoToUtc(""), MeltrixError);
}

TEST(Text, TrimRemovesCodesUpTo32Only) {
    // Codes 1 to 32 go from both ends and the inner space stays. The no-break space U+00A0 is
    // above 32, so it is kept.
    EXPECT_EQ(text::Trim(QString("\x01\t \r\nA B\x1f ")), "A B");
    EXPECT_EQ(text::Trim(QString::fromUtf16(u"\u00a0X\u00a0")), QString::fromUtf16(u"\u00a0X\u00a0"));
    EXPECT_EQ(text::Trim("   "), "");
}

// One batch of lines reads the clock once; the time moves on after it.
using SameInstant = FrozenClockTest;

TEST_F(SameInstant, HoldsTheTimeTheScopeBeganWithOnItsThreadOnly) {
    const qint64 began = Clock::nowMSecsSinceEpoch();
    {
        const Clock::TSameInstant instant;
        // The frozen clock moves 1.5 s, yet the outer and a nested scope both still read the
        // start. A separate thread sees the advanced time.
        Clock::advance(1500);
        {
            const Clock::TSameInstant nested;
            EXPECT_EQ(Clock::nowMSecsSinceEpoch(), began);
        }
        EXPECT_EQ(Clock::nowMSecsSinceEpoch(), began);
        qint64 elsewhere = 0;
        std::thread([&] { elsewhere = Clock::nowMSecsSinceEpoch(); }).join();
        EXPECT_EQ(elsewhere, began + 1500);
    }
    EXPECT_EQ(Clock::nowMSecsSinceEpoch(), began + 1500);
}

TEST(Text, AppendUtf8AddsTheSameBytesAsQtAfterWhatIsThere) {
    for (const QString& value : {QString(), QString("T1|1523.5"), QString::fromUtf8("Ação"),
                                 QString::fromUtf8("pressão 3 bar ✓ 🔧"), QString(200, QChar(0xE9))}) {
        std::string out = "kept|";
        text::AppendUtf8(value, out);
        EXPECT_EQ(out, "kept|" + value.toUtf8().toStdString()) << value.toStdString();
    }
}

TEST(DateTime, DataHoraOfAnInstantFollowsEverySecond) {
    const QDateTime start(QDate(2024, 6, 24), QTime(10, 0, 0, 900));
    // The start is 900 ms into a second: +99 stays in 10:00:00, +100 reaches 10:00:01, -1000 lands
    // in 09:59:59, and 86 400 000 ms is a day later.
    for (const qint64 offset : {0, 50, 99, 100, 1100, -1, -1000, 86'400'000}) {
        const QDateTime moment = start.addMSecs(offset);
        EXPECT_EQ(date_time::DataHora(moment.toMSecsSinceEpoch()), date_time::DataHora(moment)) << offset;
    }
}
